#!/usr/bin/env bash
# Builds everything and runs every test: each test on its own under ctest,
# then each test program whole, so that no test can depend on running alone
# or on the tests before it.
set -euo pipefail
cd "$(dirname "$0")/.."
# BUILD_DIR picks the build tree (default: build).
bash scripts/build.sh
build_dir=${BUILD_DIR:-build}
ctest --preset default --test-dir "$build_dir" -j"$(nproc)"
bash scripts/run-whole.sh "$build_dir"
