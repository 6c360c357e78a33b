# Every library the build uses, found here and only here, as imported targets
# that the folders link by name.
find_package(Threads REQUIRED)
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/dependencies-windows.cmake)
  return()
endif()
find_package(PkgConfig REQUIRED)

# The codec manager's decoders.
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
find_library(GSM_LIBRARY gsm REQUIRED)
find_path(GSM_INCLUDE_DIR gsm.h PATH_SUFFIXES gsm REQUIRED)
add_library(gsm::gsm UNKNOWN IMPORTED)
set_target_properties(gsm::gsm PROPERTIES
  IMPORTED_LOCATION ${GSM_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${GSM_INCLUDE_DIR})

# The host tool's command line and output, and the reference reader of the
# tests and benchmarks.
find_package(CLI11 2 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
# The host tool's waveform pictures.
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
# The host tool's audio checksum (MD5), and the XML parser its check of
# iXML chunks uses.
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle)
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
# The host tool's loudness measurement (EBU R 128).
pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)

if(BUILD_TESTING)
  find_package(GTest REQUIRED)
endif()
if(WAVE_BENCHMARKS)
  find_package(benchmark REQUIRED)
  # The decoders the machine's ffmpeg uses, for codec_footing; optional.
  pkg_check_modules(AVCODEC IMPORTED_TARGET libavcodec libavutil)
endif()
