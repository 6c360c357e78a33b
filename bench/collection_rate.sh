#!/usr/bin/env bash
# Files a second over whole collections: wavhost's collection commands beside
# soxi and mediainfo over the same two trees, one of many small files and one
# of large ones. Not a test: it prints a table and removes its trees.
#
#   bash bench/collection_rate.sh [SMALL [LARGE]]      (defaults 100000 and 1000)
#
# WAVHOST (default build/bin/wavhost), TREE (default $TMPDIR/wavhost-collection,
# which must not exist), JOBS (default the processors nproc reports; it obeys
# OMP_NUM_THREADS), SAMPLE (the small files the one-process rows read,
# default 2000) and RUNS (each row is the best of RUNS, default 2) may be
# set. mediainfo is installed when missing and the script runs as root
# (scripts/setup.sh bench installs it too).
#
# Small files are 0.1 s from six writers and layouts, copied round-robin into
# folders of 1,000. Large files are 60 s of 48 kHz 24-bit stereo (17.3 MB
# each): one second of real audio from sox, the rest a hole, so 1,000 of them
# take a few megabytes of disk while every reader still reads 17 GB.
set -euo pipefail

small=${1:-100000}
large=${2:-1000}
here=$(cd "$(dirname "$0")/.." && pwd)
wavhost=${WAVHOST:-$here/build/bin/wavhost}
tree=${TREE:-${TMPDIR:-/tmp}/wavhost-collection}
jobs=${JOBS:-$(nproc)}
sample=${SAMPLE:-2000}
runs=${RUNS:-2}
[ "$sample" -le "$small" ] || sample=$small

[ -x "$wavhost" ] || { echo "collection_rate: no $wavhost (build first)" >&2; exit 2; }
[ -e "$tree" ] && { echo "collection_rate: $tree exists; remove it or set TREE" >&2; exit 2; }
for tool in sox soxi ffmpeg espeak-ng python3; do
  command -v "$tool" >/dev/null || { echo "collection_rate: needs $tool (scripts/setup.sh)" >&2; exit 2; }
done
if ! command -v mediainfo >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mediainfo >/dev/null
  else
    echo "collection_rate: needs mediainfo (scripts/setup.sh bench, as root)" >&2; exit 2
  fi
fi

mkdir -p "$tree/seeds" "$tree/small" "$tree/large"
trap 'rm -rf "$tree"' EXIT INT TERM
trap 'echo "collection_rate: failed at line $LINENO" >&2' ERR

# --- the trees --------------------------------------------------------------
s=$tree/seeds
sox -R -n -r 44100 -c 1 -b 16 "$s/sox-s16-mono.wav" synth 0.1 sine 440
sox -R -n -r 48000 -c 2 -b 24 "$s/sox-s24-stereo.wav" synth 0.1 pinknoise
sox -R -n -r 22050 -c 1 -b 8 -e unsigned "$s/sox-u8.wav" synth 0.1 sine 300
ffmpeg -v error -nostdin -f lavfi -i 'sine=f=1000:d=0.1:r=48000' -ac 2 -c:a pcm_f32le \
  "$s/ffmpeg-f32.wav"
ffmpeg -v error -nostdin -f lavfi -i 'sine=d=0.1:r=48000' -c:a pcm_s16le -write_bext 1 \
  -metadata title=take -metadata artist=desk "$s/ffmpeg-bext.wav"
espeak-ng -w "$s/espeak.wav" "one"
sox "$s/espeak.wav" "$s/espeak-cut.wav" trim 0 0.1
rm "$s/espeak.wav"
sox -R -n -r 48000 -c 2 -b 24 "$s/large.wav" synth 1 sine 100-8000
ffmpeg -v error -nostdin -f lavfi -i 'sine=d=1:r=48000' -ac 2 -c:a pcm_s24le -write_bext 1 \
  "$s/large-bext.wav"

python3 - "$tree" "$small" "$large" <<'EOF'
import os, struct, sys
tree, small, large = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
seeds = os.path.join(tree, "seeds")
kinds = sorted(n for n in os.listdir(seeds) if not n.startswith("large"))
bodies = [open(os.path.join(seeds, n), "rb").read() for n in kinds]
for i in range(small):
    folder = os.path.join(tree, "small", "%03d" % (i // 1000))
    if i % 1000 == 0:
        os.makedirs(folder)
    with open(os.path.join(folder, "%06d.wav" % i), "wb") as f:
        f.write(bodies[i % len(bodies)])

# 60 s at 48 kHz, 2 channels of 3 bytes: the data chunk's size and the
# RIFF size state it, the first second is the seed's audio.
data_bytes = 60 * 48000 * 6
headers = []
for seed in ("large.wav", "large-bext.wav"):
    body = bytearray(open(os.path.join(seeds, seed), "rb").read())
    at = body.find(b"data") + 8
    struct.pack_into("<I", body, at - 4, data_bytes)
    struct.pack_into("<I", body, 4, at + data_bytes - 8)
    fact = body.find(b"fact", 0, at)
    if fact >= 0:
        struct.pack_into("<I", body, fact + 8, 60 * 48000)
    headers.append((bytes(body), at + data_bytes))
for i in range(large):
    body, length = headers[i % 2]
    with open(os.path.join(tree, "large", "%04d.wav" % i), "wb") as f:
        f.write(body)
        f.truncate(length)
EOF
rm -r "$s"
find "$tree/small" -name '*.wav' | sort > "$tree/small.list"
head -n "$sample" "$tree/small.list" > "$tree/sample.list"

# --- the runs ---------------------------------------------------------------
declare -a rows
# Times one command over count files, the best of $runs runs; its output is
# discarded, a failure is shown in the row (check exits 1 when a file has an
# error finding).
measure() {
  local label=$1 count=$2; shift 2
  local best="" status=0 run start end
  for ((run = 0; run < runs; ++run)); do
    start=$(date +%s.%N)
    "$@" >/dev/null 2>"$tree/last.err" || status=$?
    end=$(date +%s.%N)
    best=$(python3 -c "import sys; t=float(sys.argv[2])-float(sys.argv[1]); \
print(t if not sys.argv[3] else min(t, float(sys.argv[3])))" "$start" "$end" "$best")
  done
  local row
  row=$(python3 -c "import sys; s=float(sys.argv[1]); n=int(sys.argv[2]); \
print('%-44s %8d %9.2f %11.0f' % (sys.argv[3], n, s, n / s))" "$best" "$count" "$label")
  [ "$status" -le 1 ] || row="$row  (exit $status: $(head -c 120 "$tree/last.err"))"
  rows+=("$row")
  echo "$row" >&2
}

soxi_all() { find "$1" -name '*.wav' -print0 | xargs -0 soxi; }
soxi_jobs() { find "$1" -name '*.wav' -print0 | xargs -0 -n 500 -P "$jobs" soxi; }
mediainfo_jobs() {
  find "$1" -name '*.wav' -print0 | xargs -0 -n 200 -P "$jobs" mediainfo --Output=JSON
}
sample_list() { tr '\n' '\0' < "$tree/sample.list" | xargs -0 "$@"; }

# One read of everything first, so every tool finds the small files in the
# page cache (the large ones are holes after their first second).
find "$tree" -type f -print0 | xargs -0 cat > /dev/null

for set in small large; do
  count=$([ "$set" = small ] && echo "$small" || echo "$large")
  dir=$tree/$set
  measure "$set: wavhost info -r --jsonl -j $jobs" "$count" "$wavhost" info -r --jsonl -j "$jobs" "$dir"
  measure "$set: wavhost info -r --csv -j $jobs" "$count" "$wavhost" info -r --csv -j "$jobs" "$dir"
  measure "$set: wavhost check -r -j $jobs" "$count" "$wavhost" check -r -j "$jobs" "$dir"
  measure "$set: wavhost md5 -r -j $jobs" "$count" "$wavhost" md5 -r -j "$jobs" "$dir"
  measure "$set: soxi (find | xargs)" "$count" soxi_all "$dir"
  measure "$set: soxi (find | xargs -P $jobs)" "$count" soxi_jobs "$dir"
  measure "$set: mediainfo --Output=JSON (xargs -P $jobs)" "$count" mediainfo_jobs "$dir"
done
# One process, one file after another, on a sample of the small tree.
measure "sample: wavhost info --jsonl -j 1" "$sample" sample_list "$wavhost" info --jsonl -j 1
measure "sample: soxi" "$sample" sample_list soxi
measure "sample: mediainfo --Output=JSON" "$sample" sample_list mediainfo --Output=JSON
measure "sample: mediainfo (text)" "$sample" sample_list mediainfo

echo
echo "$(nproc --all) processors, load $(cut -d' ' -f1-3 /proc/loadavg), $jobs jobs, best of $runs"
printf '%-44s %8s %9s %11s\n' "run" "files" "seconds" "files/s"
printf '%s\n' "${rows[@]}"
