#!/usr/bin/env bash
# Builds in Release into build-release/ (BUILD_DIR overrides) and runs the
# benchmarks: wavbench's whole-file figures beside libsndfile, ffmpeg and the
# machine's floors, on files of MB megabytes (default 64), each figure the
# median of RUNS runs (default 5), the disk's limit at 1-8 transfers in flight
# and 1-8 files imported at once; then the cold imports against their bound
# in PAIRS interleaved pairs (default 21), each pair's ratio taken within
# moments, so that the disk's drift between runs cancels (the figure to read
# for the cold targets); then wavhost waveform on a 2-hour file beside a
# whole-file import; then the per-block loops.
# Usage: scripts/bench.sh [MB] [RUNS] [PAIRS]
set -euo pipefail
cd "$(dirname "$0")/.."
megabytes=${1:-64}
runs=${2:-5}
pairs=${3:-21}
PRESET=release BUILD_TYPE= bash scripts/build.sh
build_dir=${BUILD_DIR:-build-release}
# The test files are kept between runs; the 4 GB get-info file is sparse.
"$build_dir/bin/wavbench" --mb "$megabytes" --runs "$runs" --dir "$build_dir/bench-data"
echo
"$build_dir/bin/wavbench" --mb "$megabytes" --cold-pairs "$pairs" --dir "$build_dir/bench-data"
echo
"$build_dir/bin/waveform_bench" --runs "$runs" --dir "$build_dir/bench-data"
echo
"$build_dir/bin/convert_bench" --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true
