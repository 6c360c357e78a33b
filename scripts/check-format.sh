#!/usr/bin/env bash
# Lists the tracked C++ files that differ from the tree's .clang-format style
# and exits 1 if any does; with --fix, formats them in place. The style was
# applied with clang-format 14 (Debian 12); another version may wrap a few
# lines differently.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
unformatted=()
for f in "${files[@]}"; do
  if ! clang-format --dry-run -Werror "$f" >/dev/null 2>&1; then unformatted+=("$f"); fi
done
if [ ${#unformatted[@]} -gt 0 ]; then
  printf 'not in the tree'"'"'s format: %s\n' "${unformatted[@]}" >&2
  echo "run scripts/check-format.sh --fix" >&2
  exit 1
fi
echo "every C++ file is in the tree's format"
