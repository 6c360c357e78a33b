#!/usr/bin/env bash
# engines_test.sh WAVHOST SCRATCH CATALOGUE_DASK
set -euo pipefail
wavhost=$1 scratch=$2 dask_example=$3
rm -rf "$scratch"
mkdir -p "$scratch/tree/day 1" "$scratch/tree/day 2/late"
# Names with a space and a byte that is no UTF-8, which every step must
# carry as they are.
for i in 01 02 03 04 05 06 07; do
  sox -n -r 8000 -c 1 -b 16 "$scratch/tree/day 1/take $i.wav" synth 0.$i sine 3$i
  sox -n -r 16000 -c 2 -b 24 "$scratch/tree/day 2/late/t$i.wav" synth 0.2 sine 4$i
done
sox -n -r 8000 -c 1 -b 16 "$scratch/tree/day 2/$(printf 'caf\xe9').wav" synth 0.1 sine 500
printf 'RIFF, but not a WAVE file' >"$scratch/tree/day 2/broken.wav"
cd "$scratch"

fail() { echo "engines_test: $*" >&2; exit 1; }
# One run over the tree: the reference. A broken file fails the run, and its
# line says why.
status=0
"$wavhost" info -r --jsonl tree >one.jsonl 2>/dev/null || status=$?
[ "$status" -eq 1 ] || fail "one run exited with $status, not 1"
[ "$(wc -l <one.jsonl)" -eq 16 ] || fail "one run gave $(wc -l <one.jsonl) lines, not 16"
grep -q '"error"' one.jsonl || fail "the broken file's line has no error"

# GNU parallel: -k keeps the order of the input, -X passes as many files as
# fit to each wavhost. Its order is find's, so the lines are compared as
# sets; every line names its file.
find tree -type f -name '*.wav' -print0 | LC_ALL=C sort -z |
  parallel --will-cite -0 -k -X -j 3 "$wavhost" info --jsonl -j 1 -- >parallel.jsonl 2>/dev/null || true
cmp -s <(LC_ALL=C sort one.jsonl) <(LC_ALL=C sort parallel.jsonl) || fail "GNU parallel's lines differ"

# A local Dask cluster of two worker processes, batches of three files: the
# lines in the order of one run, and its exit status.
status=0
/usr/bin/python3 "$dask_example" --wavhost "$wavhost" --workers 2 --batch 3 --out dask.jsonl tree \
  2>dask.log || status=$?
[ "$status" -eq 1 ] || { cat dask.log >&2; fail "the Dask run exited with $status, not 1"; }
cmp -s one.jsonl dask.jsonl || fail "the Dask run's lines differ from one run's"
echo "engines_test: GNU parallel and Dask give one run's 16 lines"
