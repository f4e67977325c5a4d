#!/usr/bin/env bash
# No function of the tool's libraries and commands over 80 lines
# (clang-tidy's readability-function-size, on the native build's sources).
source "$(dirname "$0")/common.sh"
cmake --preset tidy >/dev/null
# (The Windows layers and the builds without GDAL, PROJ and GMT are not in
# this build.)
mapfile -t files < <(git ls-files 'numbers/*.cpp' 'io/*.cpp' 'survey/*.cpp' 'gis/*.cpp' \
  'formats/*.cpp' 'figures/*.cpp' 'commands/*.cpp' 'capi/*.cpp' 'apps/*.cpp' |
  grep -v -e '_windows\.cpp$' -e '_none\.cpp$' | grep -v '^apps/planner/')
found=$(printf '%s\n' "${files[@]}" | xargs -P "$jobs" -n 4 clang-tidy-14 -p build-tidy --quiet \
  --checks='-*,readability-function-size' \
  --config='{CheckOptions: [{key: readability-function-size.LineThreshold, value: 80}]}' \
  2>/dev/null | grep 'warning: function' | sort -u || true)
if [ -n "$found" ]; then
  echo "functions over 80 lines:" >&2
  echo "$found" >&2
  exit 1
fi
echo "${#files[@]} files: no function over 80 lines"
