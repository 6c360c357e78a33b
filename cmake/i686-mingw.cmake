# 32-bit Windows (PE32, i386) through mingw-w64 with the posix thread model:
# the standard library's threads, mutexes and condition variables sit on
# winpthreads there. The tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(WAVE_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${WAVE_MINGW_TRIPLE}-gcc-posix CACHE STRING "")
set(CMAKE_CXX_COMPILER ${WAVE_MINGW_TRIPLE}-g++-posix CACHE STRING "")
set(CMAKE_RC_COMPILER ${WAVE_MINGW_TRIPLE}-windres CACHE STRING "")
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_FIND_ROOT_PATH /usr/${WAVE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test discovery, ctest and the scripts run the programs through this, under
# Wine with the build tree's prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
