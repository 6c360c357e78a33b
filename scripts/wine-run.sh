#!/usr/bin/env bash
# Runs a program of the Windows build under Wine: the build tree's emulator
# (cmake/i686-mingw.cmake), so that test discovery, ctest and a test program
# run whole all see the same Wine. The Wine prefix lives in the build tree
# (build-mingw/wine-prefix beside bin/) unless WINEPREFIX names another; it is
# made on first use, headless, under a lock so that tests started at once make
# it once. The compiler's runtime DLLs (libstdc++, libgcc, winpthreads) are
# found through WINEPATH, from the toolchain's own folders.
set -euo pipefail
program=$1
shift
bin_dir=$(cd "$(dirname "$program")" && pwd)
export WINEPREFIX=${WINEPREFIX:-$(dirname "$bin_dir")/wine-prefix}
export WINEDEBUG=${WINEDEBUG:--all}
# No .NET or HTML engine: nothing here needs them, and installing them wants
# a display and the network.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ -z "${WINEPATH:-}" ]; then
  # Wine's drive Z: is the root of the file system.
  runtime=$(dirname "$(i686-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
  threads=$(dirname "$(i686-w64-mingw32-gcc-posix -print-file-name=libwinpthread-1.dll)")
  export WINEPATH="Z:${runtime//\//\\};Z:${threads//\//\\}"
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot -i >/dev/null 2>&1
      wineserver -w
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec wine "$program" "$@"
