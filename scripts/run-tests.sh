#!/usr/bin/env bash
# Builds everything and runs every test: each test on its own under ctest,
# then each test program whole, so that no test can depend on running alone
# or on the tests before it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
ctest --test-dir build --output-on-failure -j"$(nproc)"
bash scripts/run-whole.sh build
