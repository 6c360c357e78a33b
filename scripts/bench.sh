#!/usr/bin/env bash
# Builds in Release into build-release/ (BUILD_DIR overrides) and runs the
# benchmarks: wavbench's whole-file figures beside libsndfile, ffmpeg and the
# machine's floors, on files of MB megabytes (default 64), each figure the
# median of RUNS runs (default 5), the disk's limit at 1-8 transfers in flight
# and 1-8 files imported at once, the 64 mono streams of a 64-channel file
# (in turn on one open, with their channel copies cached and made on the way;
# all at once on one open each); then the cold imports against their bound
# in PAIRS interleaved pairs (default 21), each pair's ratio taken within
# moments, so that the disk's drift between runs cancels (the figure to read
# for the cold targets); then wavhost waveform on a 2-hour file beside a
# whole-file import; then the per-block loops; then the compressed decoders
# called directly, built for i386 and for x86-64. The module as BASE (a git
# revision, default main) has it is built beside this one and takes its turn
# in every measurement, so that each target's figure before is measured in
# the same run (the G.711 rows in a run of their own, with the codec stand-in
# of BASE as well). Last, the table of every target.
# Usage: scripts/bench.sh [MB] [RUNS] [PAIRS]
set -euo pipefail
cd "$(dirname "$0")/.."
megabytes=${1:-64}
runs=${2:-5}
pairs=${3:-21}
bash scripts/setup.sh bench
PRESET=release BUILD_TYPE= bash scripts/build.sh
build_dir=${BUILD_DIR:-build-release}
base=${BASE:-main}
against=()
base_dir="$build_dir/base"
if git rev-parse --verify -q "$base^{commit}" >/dev/null; then
  # A tree per revision: objects of sources that another revision lacks
  # would stay in its libraries.
  base_tree="$base_dir/$(git rev-parse --short "$base^{commit}")"
  rm -rf "$base_tree/src"
  mkdir -p "$base_tree/src"
  git archive "$base" | tar -x -C "$base_tree/src"
  cmake -S "$base_tree/src" -B "$base_tree/build" -DCMAKE_TOOLCHAIN_FILE="$PWD/$base_tree/src/cmake/i686-linux.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$base_tree/build" -j"$(nproc)" --target wave_importer >/dev/null
  against=(--against "$base_tree/build/bin/wave_importer.so")
  echo "before: the module as $base has it ($(git rev-parse --short "$base"))"
else
  echo "before: no revision $base here, so no figure before"
fi
# The test files are kept between runs; the 4 GB get-info file is sparse.
"$build_dir/bin/wavbench" --mb "$megabytes" --runs "$runs" --dir "$build_dir/bench-data" "${against[@]}" |
  tee "$build_dir/wavbench.txt"
echo
# The codec stand-in is one library that the process loads once, so the
# module before took its turns above with this tree's stand-in. The G.711
# figures before, whose expansion is the stand-in's, come from a run of
# their own with the stand-in of BASE loaded in its place.
# A folder holding that library alone comes first in the search, so that
# the rest of the process is this tree's (and the machine's x86-64 ffmpeg
# passes the i386 library by).
if [ ${#against[@]} -gt 0 ] && [ -f "$base_tree/build/bin/libacm_codec.so" ]; then
  echo "G.711 before: the module and the codec stand-in as $base has them"
  rm -rf "$base_tree/stand-in" && mkdir -p "$base_tree/stand-in"
  cp "$base_tree/build/bin/libacm_codec.so" "$base_tree/stand-in/"
  LD_LIBRARY_PATH="$PWD/$base_tree/stand-in${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    "$build_dir/bin/wavbench" --mb "$megabytes" \
    --runs "$runs" --only law --no-concurrency --no-large --dir "$build_dir/bench-data" "${against[@]}" |
    tee "$build_dir/wavbench-g711-before.txt"
  echo
else
  rm -f "$build_dir/wavbench-g711-before.txt"
fi
"$build_dir/bin/wavbench" --mb "$megabytes" --cold-pairs "$pairs" --dir "$build_dir/bench-data" "${against[@]}" |
  tee "$build_dir/wavbench-cold.txt"
echo
"$build_dir/bin/waveform_bench" --runs "$runs" --dir "$build_dir/bench-data"
echo
"$build_dir/bin/convert_bench" --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true
echo
# The same decoders at both widths: the module is i386, the machine's ffmpeg
# x86-64. The x86-64 build links the machine's own libraries by file name, as
# no development files of that width are installed.
data="$build_dir/bench-data"
footing_files=("$data/alaw-${megabytes%.*}MB.wav" "$data/ulaw-${megabytes%.*}MB.wav" "$data/gsm-${megabytes%.*}MB.wav")
if [ -f "$data/mp3-${megabytes%.*}MB.wav" ]; then footing_files+=("$data/mp3-${megabytes%.*}MB.wav"); fi
if [ -x "$build_dir/bin/codec_footing" ]; then
  "$build_dir/bin/codec_footing" --runs "$runs" "${footing_files[@]}" | tee "$build_dir/codec_footing.txt"
  lib64=/usr/lib/x86_64-linux-gnu
  if g++ -m64 -O2 -std=c++20 -I/usr/include/i386-linux-gnu bench/codec_footing.cpp -o "$build_dir/bin/codec_footing64" \
      "$lib64/libavcodec.so.59" "$lib64/libavutil.so.57" "$lib64/libmpg123.so.0" "$lib64/libgsm.so.1" 2>/dev/null; then
    "$build_dir/bin/codec_footing64" --runs "$runs" "${footing_files[@]}"
  else
    echo "codec_footing: no x86-64 build (the machine lacks the x86-64 libraries)"
  fi
fi
echo
# Last, every target together: wavbench's warm, compressed, get-info and
# memory rows, the cold pairs' rows, and GSM and MP3 against their
# libraries' own rate at the module's width (the module's import rate from
# wavbench over the library's from codec_footing).
echo "targets (before: $base; the machine is shared, so only ratios within one run mean anything)"
# A row's figure before from the G.711 run, where it has one.
g711_before="$build_dir/wavbench-g711-before.txt"
[ -f "$g711_before" ] || g711_before=/dev/null
sed -n '/^targets$/,/^$/p' "$build_dir/wavbench.txt" | sed '1d;/^$/d' |
  awk -v before_file="$g711_before" '
    function name(   i, s) { s = $1; for (i = 2; i <= NF - 4; ++i) s = s " " $i; return s }
    BEGIN {
      while ((getline < before_file) > 0) {
        if ($0 ~ /^targets$/) rows = 1
        else if (rows && NF >= 5) before[name()] = $(NF - 3)
      }
    }
    NF >= 5 && (name() in before) {
      printf "  %-48s %8s %8s %8s  %s\n", name(), before[name()], $(NF - 2), $(NF - 1), $NF
      next
    }
    { print }'
sed -n '/^targets$/,/^$/p' "$build_dir/wavbench-cold.txt" | sed '1,2d;/^$/d'
if [ -f "$build_dir/codec_footing.txt" ]; then
  awk -v footing="$build_dir/codec_footing.txt" '
    BEGIN {
      while ((getline line < footing) > 0) {
        if (line ~ /^  GSM 6.10/) { split(line, f); library["GSM"] = f[4] }
        if (line ~ /^  MPEG audio/) { split(line, f); library["MP3"] = f[4] }
      }
    }
    /^GSM 6.10/ { codec = "GSM" } /^MP3/ { codec = "MP3" } /^[A-Za-z]/ && !/^(GSM|MP3)/ { codec = "" }
    codec != "" && /module decode/ && library[codec] > 0 {
      printf "  %-48s %8s %7.0f%% %8s  %s\n", codec " import vs its library at the same width", "-",
             100 * $3 / library[codec], "95%", ($3 / library[codec] >= 0.95 ? "met" : "MISSED")
      codec = ""
    }' "$build_dir/wavbench.txt"
fi
