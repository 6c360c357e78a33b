#!/usr/bin/env bash
# A per-thread account of cold whole-file imports: records the scheduler's
# switches and wake-ups and the 1 MiB reads of a run of wavbench
# --cold-imports, then prints, per import, where its thread waited, the time
# from a transfer's end to that thread's wake-up, how busy the I/O threads
# were, how many transfers were in flight, and how long none was at the
# import's start and end (the pipeline's fill and drain). Needs perf and the
# release build (scripts/bench.sh builds it). The tracing slows each import by
# about a third, so its times are only comparable with one another.
# Usage: scripts/cold-profile.sh [IMPORTS] [wavbench options, e.g. --files 4 --small-pages]
set -euo pipefail
cd "$(dirname "$0")/.."
imports=${1:-6}
shift || true
build_dir=${BUILD_DIR:-build-release}
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
# The 32-bit build's system calls reach only the raw tracepoints; the filter
# keeps pread64 (180 on i386).
perf record -q -a -o "$data/perf.data" -e sched:sched_switch -e sched:sched_waking \
  -e raw_syscalls:sys_enter --filter 'id == 180' -e raw_syscalls:sys_exit --filter 'id == 180' -- \
  "$build_dir/bin/wavbench" --cold-imports "$imports" --dir "$build_dir/bench-data" "$@"
perf script -i "$data/perf.data" 2>/dev/null | python3 scripts/cold_profile.py
