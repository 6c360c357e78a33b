#!/usr/bin/env bash
# The whole test suite again, built with AddressSanitizer (LeakSanitizer
# included) and UndefinedBehaviorSanitizer in a tree of its own. BUILD_DIR
# picks the tree (default: build-asan). Any report fails the test it occurs in.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-asan}
jobs=$(nproc)
# The asan preset builds Debug: unoptimised code compiles fastest on a small
# CI machine, and the sanitizers see every access as written.
PRESET=asan BUILD_TYPE= bash scripts/build.sh

# halt_on_error: the first report ends the process, so it cannot scroll by.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:print_stacktrace=1:abort_on_error=0:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="report_objects=1:suppressions=$PWD/tests/leak_checker.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
ctest --preset asan --test-dir "$build_dir" -j"$jobs"
bash scripts/run-whole.sh "$build_dir"
