#!/usr/bin/env bash
# Builds the fuzz targets (clang with AddressSanitizer, UndefinedBehavior-
# Sanitizer and libFuzzer, 32-bit) and runs each for SECONDS on a scratch copy
# of its seed corpus.
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS defaults to 600; the targets to fuzz_import fuzz_edit fuzz_platform
# fuzz_codec fuzz_chunks fuzz_cue.
# FUZZ_JOBS=N runs N processes per target (libFuzzer's fork mode). BUILD_DIR
# picks the build tree (default: build-fuzz). Each run keeps its corpus, log
# and any crashing input under BUILD_DIR/runs/TARGET. New inputs go back into
# the committed corpus only by hand, minimised, for example:
#   build-fuzz/bin/fuzz_import -merge=1 fuzz/corpus/wave build-fuzz/runs/fuzz_import/corpus
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift $(( $# > 0 ? 1 : 0 ))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=(fuzz_import fuzz_edit fuzz_platform fuzz_codec fuzz_chunks fuzz_cue); fi

bash scripts/setup.sh fuzz
build_dir=${BUILD_DIR:-build-fuzz}
cmake --preset fuzz -B "$build_dir" >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:print_stacktrace=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

status=0
for target in "${targets[@]}"; do
  case $target in
    fuzz_codec) seeds=fuzz/corpus/codec; dict=() ;;
    *) seeds=fuzz/corpus/wave; dict=(-dict=fuzz/wave.dict) ;;
  esac
  run_dir=$build_dir/runs/$target
  mkdir -p "$run_dir/corpus" "$run_dir/artifacts"
  cp -n "$seeds"/* "$run_dir/corpus/"
  # A hang of 10 seconds on inputs of a few kilobytes is a fault, not slowness.
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$run_dir/artifacts/" "${dict[@]}")
  if [ "${FUZZ_JOBS:-1}" -gt 1 ]; then args+=(-fork="$FUZZ_JOBS"); fi
  echo "== $target for ${seconds}s, corpus $run_dir/corpus"
  if ! "$build_dir/bin/$target" "${args[@]}" "$run_dir/corpus" >"$run_dir/log" 2>&1; then
    status=1
    echo "$target: failed; see $run_dir/log and $run_dir/artifacts" >&2
  fi
  # The last status line (executions, coverage, corpus) and the final stats.
  grep -E 'cov: ' "$run_dir/log" | tail -n 1 || true
  grep -E '^stat::' "$run_dir/log" || true
done
exit $status
