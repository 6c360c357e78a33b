#!/usr/bin/env bash
# Runs each test program of a build tree whole, in one process, the programs
# side by side. The argument is the build tree (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
status=0
pids=()
names=()
for program in "$build_dir"/bin/*_tests; do
  log="$build_dir/whole-$(basename "$program").log"
  "$program" --gtest_brief=1 >"$log" 2>&1 &
  pids+=($!)
  names+=("$program")
done
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "whole: $(basename "${names[$i]}") passed"
  else
    status=1
    echo "whole: $(basename "${names[$i]}") FAILED; log in $build_dir/whole-$(basename "${names[$i]}").log" >&2
    tail -n 30 "$build_dir/whole-$(basename "${names[$i]}").log" >&2
  fi
done
exit $status
