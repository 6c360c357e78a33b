#!/usr/bin/env bash
# Fails on any include inside the module that runs against its layers, and
# on the host's records or the host application's headers where they do not
# belong. The layers, from the top: entry, edit, audio, then wave and io side
# by side, then base; a folder includes only itself and the folders below it.
# The host's records (wave_import/records.h) stop at entry/, and io/, which
# keeps the reader slot; the host application (host_app/) is never included.
set -euo pipefail
cd "$(dirname "$0")/.."

rank() {
  case "$1" in
    entry) echo 5 ;;
    edit) echo 4 ;;
    audio) echo 3 ;;
    wave | io) echo 2 ;;
    base) echo 1 ;;
    *) echo 0 ;;
  esac
}

failures=0
fail() {
  echo "$1" >&2
  failures=$((failures + 1))
}

while IFS= read -r file; do
  folder=${file#module/}
  folder=${folder%%/*}
  own=$(rank "$folder")
  [ "$own" -eq 0 ] && continue
  while IFS=: read -r line target; do
    layer=${target%%/*}
    case "$target" in
      wave_import/records.h)
        if [ "$folder" != entry ] && [ "$folder" != io ]; then
          fail "$file:$line: the host's records are included outside entry/ and io/"
        fi
        continue
        ;;
      host_app/*)
        fail "$file:$line: the module includes the host application ($target)"
        continue
        ;;
    esac
    [ "$target" = "$layer" ] && continue
    theirs=$(rank "$layer")
    [ "$theirs" -eq 0 ] || [ "$layer" = "$folder" ] && continue
    if [ "$theirs" -ge "$own" ]; then
      fail "$file:$line: $folder/ includes $target, which is not below it"
    fi
  done < <(grep -n -oE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' "$file" |
    sed -E 's/^([0-9]+):.*"([^"]+)"$/\1:\2/')
done < <(git ls-files 'module/*.h' 'module/*.cpp')

if [ "$failures" -gt 0 ]; then
  echo "$failures include(s) against the module's layers" >&2
  exit 1
fi
echo "every include in the module follows its layers"
