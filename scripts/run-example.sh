#!/usr/bin/env bash
# Builds everything and runs the host tool on the bundled example WAV: the
# file type the module registers, the file's description with its levels, a
# decode of it through the module into a 32-bit float WAV, and its waveform
# (the picture in the README's tool section).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
wavhost=build/bin/wavhost
example=tests/fixtures/example.wav
echo "== wavhost types"
"$wavhost" types
echo
echo "== wavhost info $example"
"$wavhost" info --levels "$example"
echo
echo "== wavhost decode $example -o build/example-float.wav"
"$wavhost" decode "$example" -o build/example-float.wav
"$wavhost" info build/example-float.wav
echo
echo "== wavhost waveform $example -o build/example-waveform.png"
"$wavhost" waveform "$example" -o build/example-waveform.png --width 900 --lane-height 90
