#!/usr/bin/env bash
# The concurrency test under valgrind's race detectors, helgrind and DRD, on
# the ordinary 32-bit build (ThreadSanitizer has no 32-bit x86 runtime). Any
# report not explained in tests/reliability/race_detector.supp fails the run.
# BUILD_DIR picks the build tree (default: build); TOOLS the detectors
# (default: "helgrind drd"). Both take about a minute together; CI runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build_dir=${BUILD_DIR:-build}
args=()
if [ -n "${BUILD_DIR:-}" ]; then args+=(-B "$BUILD_DIR"); fi
if [ -n "${BUILD_TYPE:-}" ]; then args+=(-DCMAKE_BUILD_TYPE="$BUILD_TYPE"); fi
cmake --preset default "${args[@]}" >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target reliability_tests wave_importer

# Valgrind runs one thread at a time: one round keeps each tool near a minute.
export WAVE_RELIABILITY_ROUNDS=${WAVE_RELIABILITY_ROUNDS:-1}
status=0
for tool in ${TOOLS:-helgrind drd}; do
  log=$build_dir/race-$tool.log
  echo "== $tool, log in $log"
  # The tests labelled "race", each under the detector through ctest's memory
  # check; their logs are gathered into one.
  rm -f "$build_dir"/Testing/Temporary/MemoryChecker.*.log
  if ! ctest --test-dir "$build_dir" -L race --no-tests=error -T memcheck -j2 \
      --overwrite MemoryCheckCommand="$(command -v valgrind)" \
      --overwrite MemoryCheckCommandOptions="--tool=$tool --error-exitcode=3" \
      --overwrite MemoryCheckSuppressionFile="$PWD/tests/reliability/race_detector.supp" >/dev/null 2>&1; then
    status=1
    echo "$tool: reports or failures; see $log" >&2
  fi
  cat "$build_dir"/Testing/Temporary/MemoryChecker.*.log >"$log"
  grep -E 'ERROR SUMMARY' "$log"
done
exit $status
