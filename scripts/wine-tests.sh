#!/usr/bin/env bash
# The Windows leg: installs the mingw-w64 toolchain and Wine, builds the
# module DLL, the host's libraries and application and their tests into
# build-mingw/, then runs the tests under Wine: each test on its own under
# ctest, then the test program whole. The Linux build (build/) makes the
# reference output the tests compare with; it is built first if need be.
# Prints what each stage cost.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
now() { date +%s.%N; }
started=$(now)

bash scripts/setup.sh windows
installed=$(now)

bash scripts/build.sh >/dev/null
linux_built=$(now)

# The prefix is made here, before the build's test discovery needs it, so
# that its cost is its own line; scripts/wine-run.sh makes it on first use
# otherwise.
export WINEPREFIX=$PWD/build-mingw/wine-prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES=mscoree,mshtml=
trap 'wineserver -k 2>/dev/null || true' EXIT
mkdir -p build-mingw
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
prefixed=$(now)

cmake --preset mingw >/dev/null
cmake --build --preset mingw -j"$jobs"
built=$(now)

ctest --preset mingw -j"$jobs"
status=0
if scripts/wine-run.sh build-mingw/bin/wine_tests.exe --gtest_brief=1 >build-mingw/whole-wine_tests.log 2>&1; then
  echo "whole: wine_tests passed"
else
  status=1
  echo "whole: wine_tests FAILED; log in build-mingw/whole-wine_tests.log" >&2
  tail -n 30 build-mingw/whole-wine_tests.log >&2
fi
ran=$(now)

awk -v a="$started" -v b="$installed" -v c="$linux_built" -v d="$prefixed" -v e="$built" -v f="$ran" 'BEGIN {
  printf "wine leg: install %.1f s, Linux build %.1f s, prefix %.1f s, Windows build %.1f s, tests %.1f s, all %.1f s\n",
    b - a, c - b, d - c, e - d, f - e, f - a }'
exit $status
