# The Windows build needs only the system's own libraries and GoogleTest,
# which is built here from the distribution's sources with the same compiler,
# so that the tests share the C++ runtime DLLs of the code they test.
set(WAVE_WINDOWS_BUILD ON)
if(BUILD_TESTING)
  set(WAVE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
  if(NOT EXISTS ${WAVE_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest's sources are missing from ${WAVE_GOOGLETEST_SOURCE}: run scripts/setup.sh")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${WAVE_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
