#!/usr/bin/env bash
# The rhofac tool's memory and speed goals, measured on a survey-sized
# layout of 2,000,001 stations on 31 lines (64 million values):
#   - peak resident memory of every format (goal: at most 64 MiB);
#   - CSV time against printf_floats printing as many floats (goal: ratio
#     at most 1.0).
# Usage: tool_goals.sh BUILD_DIR   (configured with -DRHOFAC_BUILD_BENCH=ON)
set -euo pipefail
build=${1:?build directory}
tool=$build/tools/rhofac
baseline=$build/bench/rhofac_bench_printf_floats
layout=(--first 0 --last 2000000 --step 20 --unit 20 --lines 30)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

echo "peak resident memory, ${layout[*]}"
for format in list csv json hex; do
  /usr/bin/time -f "%M" -o "$out/rss" "$tool" "${layout[@]}" --quiet --format "$format" \
    -o "$out/table.$format"
  printf '  %-5s %6d KiB  %s bytes\n' "$format" "$(cat "$out/rss")" \
    "$(stat -c %s "$out/table.$format")"
  rm -f "$out/table.$format"
done

seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null; end=$(date +%s.%N)
  echo "$end - $start" | bc -l; }
echo "CSV against printf(\"%.9g,\") of as many floats (2,000,001 rows of 32), 3 runs"
for run in 1 2 3; do
  csv=$(seconds "$tool" "${layout[@]}" --quiet --format csv)
  c=$(seconds "$baseline" 2000001 32)
  printf '  rhofac %.2f s, printf %.2f s, ratio %.2f\n' "$csv" "$c" "$(echo "$csv / $c" | bc -l)"
done
