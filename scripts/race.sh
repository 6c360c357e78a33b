#!/usr/bin/env bash
# The concurrency test under valgrind's race detectors, helgrind and DRD, on
# the ordinary 32-bit build (ThreadSanitizer has no 32-bit x86 runtime). Any
# report not explained in tests/reliability/race_detector.supp fails the run.
# BUILD_DIR picks the build tree (default: build); TOOLS the detectors
# (default: "helgrind drd").
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target reliability_tests wave_importer

# Valgrind runs one thread at a time: one round keeps each tool near a minute.
export WAVE_RELIABILITY_ROUNDS=${WAVE_RELIABILITY_ROUNDS:-1}
status=0
for tool in ${TOOLS:-helgrind drd}; do
  log=$build_dir/race-$tool.log
  echo "== $tool, log in $log"
  if ! valgrind --tool="$tool" --error-exitcode=3 --suppressions=tests/reliability/race_detector.supp \
      --log-file="$log" "$build_dir/bin/reliability_tests" --gtest_filter='Concurrency.*' >/dev/null; then
    status=1
    echo "$tool: reports or failures; see $log" >&2
  fi
  grep -E 'ERROR SUMMARY' "$log" | tail -n 1
done
exit $status
