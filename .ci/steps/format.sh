#!/usr/bin/env bash
# Every C and C++ file of the tree laid out by the project's .clang-format.
source "$(dirname "$0")/common.sh"
mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h' '*.c')
differ=()
for file in "${files[@]}"; do
  clang-format-14 --dry-run -Werror "$file" >/dev/null 2>&1 || differ+=("$file")
done
if [ ${#differ[@]} -ne 0 ]; then
  echo "laid out otherwise than .clang-format says (clang-format-14 -i fixes them):" >&2
  printf '  %s\n' "${differ[@]}" >&2
  exit 1
fi
echo "${#files[@]} files as .clang-format lays them out"
