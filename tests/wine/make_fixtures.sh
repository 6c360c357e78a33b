#!/usr/bin/env bash
# The files the Windows build's tests read, and what the Linux build makes of
# them: every source is written by sox or ffmpeg, then imported by the Linux
# build's host tool (wavhost decode: the module's float output) and, for the
# trim, cut by it. The tests under Wine compare the DLL's output with these.
#   make_fixtures.sh OUT_DIR LINUX_BIN_DIR
set -euo pipefail
out=$1
bin=$2
wavhost=$bin/wavhost
if [ ! -x "$wavhost" ]; then
  echo "make_fixtures: $wavhost is missing: build the Linux tree first (scripts/build.sh)" >&2
  exit 1
fi
rm -rf "$out.tmp"
mkdir -p "$out.tmp"
cd "$out.tmp"
q=(-v error -nostdin -y)
# sox dithers with a fresh seed on every run unless told to repeat itself; the
# tolerances below were measured on one set of bytes, so keep them the same.
sox() { command sox -R "$@"; }
# A signal with movement in every channel: two tones and a sweep.
sox -n -r 44100 -c 2 -b 16 src-stereo.wav synth 3.0 sine 440 sine 660 synth 3.0 sine amod 0.3 2>/dev/null
sox -n -r 22050 -c 1 -b 16 src-mono.wav synth 2.5 sine 300-3000 2>/dev/null
sox -n -r 8000 -c 1 -b 16 src-8k.wav synth 2.0 sine 440 2>/dev/null

sox src-stereo.wav -b 8 -e unsigned-integer pcm8.wav
cp src-stereo.wav pcm16.wav
sox src-stereo.wav -b 24 pcm24.wav
sox src-stereo.wav -b 32 -e signed-integer pcm32.wav
sox src-stereo.wav -b 32 -e floating-point float32.wav
ffmpeg "${q[@]}" -f lavfi -i "sine=f=330:r=48000:d=2" -filter_complex "[0]asplit=6[a][b][c][d][e][f];[a][b][c][d][e][f]join=inputs=6:channel_layout=5.1" -c:a pcm_s16le ext6.wav
# Past several 1 MiB blocks: 4.2 MiB of stereo 16-bit.
sox -n -r 48000 -c 2 -b 16 long.wav synth 23 sine 200-2000 sine 500 2>/dev/null
ffmpeg "${q[@]}" -i src-stereo.wav -c:a adpcm_ima_wav ima-ffmpeg.wav
sox src-mono.wav -e ima-adpcm ima-sox.wav
sox src-stereo.wav -e ms-adpcm msadpcm.wav
ffmpeg "${q[@]}" -i src-stereo.wav -c:a adpcm_ms msadpcm-ffmpeg.wav
# Stereo A-law of 110,250 frames: the codec manager answers 55,125 source
# bytes for as many decoded bytes, which splits a 2-byte block.
ffmpeg "${q[@]}" -f lavfi -i "sine=f=440:r=44100:d=2.5" -ac 2 -c:a pcm_alaw alaw-stereo.wav
ffmpeg "${q[@]}" -i src-stereo.wav -c:a pcm_mulaw mulaw.wav
sox src-8k.wav -e gsm-full-rate gsm.wav
# A stray byte after the last whole GSM block.
python3 - gsm.wav gsm-stray.wav <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
at = 12
while at + 8 <= len(data):
    cid, size = data[at:at + 4], struct.unpack_from('<I', data, at + 4)[0]
    if cid == b'data':
        body = at + 8
        data[body + size:body + size] = b'\x5a'
        struct.pack_into('<I', data, at + 4, size + 1)
        if size % 2 == 0:
            data[body + size + 1:body + size + 1] = b'\x00'
        break
    at += 8 + size + (size & 1)
struct.pack_into('<I', data, 4, len(data) - 8)
open(sys.argv[2], 'wb').write(bytes(data))
PY
ffmpeg "${q[@]}" -i src-stereo.wav -c:a libmp3lame -b:a 128k -f wav mp3.wav 2>/dev/null ||
  ffmpeg "${q[@]}" -i src-stereo.wav -c:a mp3 -b:a 128k -f wav mp3.wav

for f in pcm8 pcm16 pcm24 pcm32 float32 ext6 long ima-ffmpeg ima-sox msadpcm msadpcm-ffmpeg alaw-stereo mulaw gsm gsm-stray mp3; do
  "$wavhost" decode "$f.wav" -o "$f.ref.wav" >/dev/null
done
# A trim of the long file across block edges, without the host tool's own
# metadata writes: the module's copy alone.
"$wavhost" trim long.wav --start 300001 --frames 500000 --no-metadata -o long.trim.ref.wav >/dev/null
# Time code and a metadata item written by the Linux build, for the DLL to
# read back.
cp pcm16.wav tagged.wav
"$wavhost" timecode tagged.wav --set "01:02:03:04" "25" "reel 9" "2026-12-31 23:59:58" "written on Linux" >/dev/null
"$wavhost" meta tagged.wav --set note --text "linux notes, 1 2 3" >/dev/null
rm -f src-*.wav
cd ..
rm -rf "$out"
mv "$out.tmp" "$out"
