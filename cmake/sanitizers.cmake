# AddressSanitizer (with LeakSanitizer) and UndefinedBehaviorSanitizer for
# everything the build compiles and links: the sanitizer build, and the fuzzing
# build, which adds libFuzzer's coverage instrumentation. A report ends the
# process, so that it fails the test it occurs in.
set(WAVE_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
if(WAVE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "the fuzz targets need clang: configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link ${WAVE_SANITIZER_FLAGS})
  add_link_options(${WAVE_SANITIZER_FLAGS})
elseif(WAVE_SANITIZE)
  add_compile_options(${WAVE_SANITIZER_FLAGS})
  add_link_options(${WAVE_SANITIZER_FLAGS})
endif()
