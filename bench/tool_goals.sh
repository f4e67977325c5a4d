#!/usr/bin/env bash
# The rhofac tool's memory and speed goals, measured on a survey-sized
# layout of 2,000,001 stations on 31 lines (64 million values):
#   - peak resident memory of every format (goal: at most 64 MiB);
#   - CSV time against printf_floats printing as many floats (goal: ratio
#     at most 1.0).
# Usage: tool_goals.sh BUILD_DIR   (configured with -DRHOFAC_BUILD_BENCH=ON)
set -euo pipefail
build=${1:?build directory}
tool=$build/apps/rhofac/rhofac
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

# rhofac apparent: 10 million readings (10,000 stations on 10 lines, read
# 100 times; every reading's voltage its own, one current for the setup, as
# a gradient array is read) against --format long writing 10 million rows;
# goals: peak memory at most 64 MiB, time at most twice that of long.
readings=(--first 0 --last 9999 --step 1 --unit 1 --a-station -100 --ab 10200 --mn 1
  --lines 9 --line-spacing 50)
long=(--first 0 --last 999999 --step 1 --unit 1 --a-station -100 --ab 1000200 --mn 1
  --lines 9 --line-spacing 50)
python3 - "$out/readings.csv" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    f.write("station,line,voltage,current,ip\n")
    rows = "".join(f"{s},{l},{1.5 + s * 0.001 + l * 0.0001:.4f},2.5,3.{l}\n"
                   for s in range(10000) for l in range(10))
    for _ in range(100):
        f.write(rows)
PY
echo "apparent, 10,000,000 readings, against --format long of 10,000,000 rows, 3 runs"
echo "(apparent reads on a second thread: its processor time is also given)"
for run in 1 2 3; do
  /usr/bin/time -f "%M %e %U %S" -o "$out/apparent" "$tool" apparent \
    --readings "$out/readings.csv" "${readings[@]}" --quiet -o "$out/rhoa.csv"
  /usr/bin/time -f "%M %e %U %S" -o "$out/long" "$tool" "${long[@]}" --format long --quiet \
    -o "$out/long.csv"
  read -r rss a a_user a_system <"$out/apparent"
  read -r _ l l_user l_system <"$out/long"
  a_cpu=$(echo "$a_user + $a_system" | bc -l)
  l_cpu=$(echo "$l_user + $l_system" | bc -l)
  printf '  apparent %.2f s (%.2f s processor, %d KiB peak), long %.2f s (%.2f s processor), ' \
    "$a" "$a_cpu" "$rss" "$l" "$l_cpu"
  printf 'ratio %.2f (processor time %.2f)\n' "$(echo "$a / $l" | bc -l)" \
    "$(echo "$a_cpu / $l_cpu" | bc -l)"
done
