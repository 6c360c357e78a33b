# The installed SDK: the CMake package WaveImport (find_package(WaveImport
# CONFIG) gives the WaveImport:: targets) and the pkg-config file wave-import.
# Everything is 32-bit x86, so a host that uses it is configured with the
# toolchain file installed beside the package.
include(CMakePackageConfigHelpers)
set(WAVE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/WaveImport)

install(EXPORT WaveImportTargets NAMESPACE WaveImport:: DESTINATION ${WAVE_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/WaveImportConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/WaveImportConfig.cmake INSTALL_DESTINATION ${WAVE_PACKAGE_DIR})
# The version file refuses the package to a project whose pointers are not 32 bits wide.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/WaveImportConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/WaveImportConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/WaveImportConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/i686-linux.cmake
  DESTINATION ${WAVE_PACKAGE_DIR})

# The prefix is found from the file's own place, so that the tree can move.
file(RELATIVE_PATH WAVE_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" WAVE_PC_TO_PREFIX "${WAVE_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/wave-import.pc.in ${CMAKE_CURRENT_BINARY_DIR}/wave-import.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/wave-import.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
