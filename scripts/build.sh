#!/usr/bin/env bash
# Set-up and the 32-bit build. PRESET picks the CMake preset (default: default,
# into build/); BUILD_DIR another build tree, BUILD_TYPE another build type;
# extra arguments go to cmake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
preset=${PRESET:-default}
args=()
if [ -n "${BUILD_DIR:-}" ]; then args+=(-B "$BUILD_DIR"); fi
if [ -n "${BUILD_TYPE:-}" ]; then args+=(-DCMAKE_BUILD_TYPE="$BUILD_TYPE"); fi
cmake --preset "$preset" "${args[@]}" "$@" >/dev/null
if [ -n "${BUILD_DIR:-}" ]; then
  cmake --build "$BUILD_DIR" -j"$(nproc)"
else
  cmake --build --preset "$preset" -j"$(nproc)"
fi
