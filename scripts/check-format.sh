#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what the tree's .clang-format
# makes of it; `clang-format -i FILE` mends one. Runs in a second or two.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
command -v clang-format >/dev/null || { echo "check-format: clang-format is not installed" >&2; exit 1; }
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h' '*.cc' '*.hpp')
else  # an exported tree without git: the same folders' C++ files
  mapfile -d '' files < <(find . -path ./build -prune -o -path ./node_modules -prune -o \
    -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.cc' -o -name '*.hpp' \) -print0)
fi
((${#files[@]})) || { echo "check-format: no C++ files found" >&2; exit 1; }
if ! printf '%s\0' "${files[@]}" | xargs -0 -n 50 clang-format --dry-run -Werror; then
  echo "check-format: the files above are not formatted (clang-format -i FILE)" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
