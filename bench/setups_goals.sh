#!/usr/bin/env bash
# rhofac apparent --survey of a block of 10 setups, against its goals:
#   - peak resident memory at most 64 MiB for N readings a setup (default
#     a million), with and without --level;
#   - per reading, at least 0.8 times the rate of one setup's readings by
#     station and line (rhofac apparent with the same layout on one file
#     of as many readings).
# Usage: setups_goals.sh BUILD_DIR [N]
set -euo pipefail
build=${1:?build directory}
count=${2:-1000000}
tool=$build/apps/rhofac/rhofac
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Ten setups moved 800 m along the block, each reading its 401 stations on
# 21 lines over and over, in the crew's names; and the first setup's
# readings again as station numbers and lines of its layout.
"$python" - "$count" "$work" <<'EOF'
import random
import sys
count, work = int(sys.argv[1]), sys.argv[2]
rng = random.Random(1)
with open(f"{work}/block.toml", "w") as f:
    f.write('[grid]\nstations = "E"\nlines = "N"\nstation_spacing = 25\nline_spacing = 100\n')
    for s in range(10):
        a = 8000 + 800 * s
        f.write(f'\n[[setup]]\nid = "S{s + 1}"\na = "{a}E 10000N"\nb = "{a + 15000}E 10000N"\n'
                f'mn = 25\nstations = "{a + 2500}E {a + 12500}E"\nlines = "9000N 11000N"\n'
                f'readings = "s{s + 1}.csv"\n')
for s in range(10):
    a = 8000 + 800 * s
    with open(f"{work}/s{s + 1}.csv", "w") as named:
        named.write("station,line,voltage,current\n")
        plain = open(f"{work}/plain.csv", "w") if s == 0 else None
        if plain:
            plain.write("station,line,voltage,current\n")
        for i in range(count):
            x, y = a + 2500 + 25 * (i // 21 % 401), 9000 + 100 * (i % 21)
            v = f"{rng.uniform(0.001, 0.2):.5f}"
            named.write(f"{x}E,{y}N,{v},1.5\n")
            if plain:
                plain.write(f"{x},{(y - 10000) // 100},{v},1.5\n")
        if plain:
            plain.close()
EOF
seconds() { local start end; rm -f "$work/out.csv"; sync; start=$(date +%s.%N)
  "$@" >/dev/null 2>&1; end=$(date +%s.%N); echo "$end - $start" | bc -l; }
layout=(--ab 15000 --mn 25 --first 10500 --last 20500 --step 25 --unit 1 --a-station 8000
  --lines 10 --line-spacing 100 --side both)

echo "rhofac apparent --survey, 10 setups of $count readings"
for level in "" --level; do
  /usr/bin/time -f "%M" -o "$work/rss" "$tool" apparent --survey "$work/block.toml" $level \
    --quiet -o "$work/out.csv"
  echo "  ${level:-unlevelled}: peak $(cat "$work/rss") KiB (goal: at most 65536)"
done
# Five runs of each, taken in turn so that a busy spell of the machine
# falls on all three alike; the median of each, and its spread.
runs=${RUNS:-5}
: >"$work/times"
for _ in $(seq "$runs"); do
  echo "one $(seconds "$tool" apparent --readings "$work/plain.csv" "${layout[@]}" --quiet \
    -o "$work/out.csv")" >>"$work/times"
  echo "all $(seconds "$tool" apparent --survey "$work/block.toml" --quiet -o "$work/out.csv")" \
    >>"$work/times"
  echo "levelled $(seconds "$tool" apparent --survey "$work/block.toml" --level --quiet \
    -o "$work/out.csv")" >>"$work/times"
done
median() { awk -v k="$1" '$1 == k {print $2}' "$work/times" | sort -g | awk '{v[NR] = $1}
  END {print v[int((NR + 1) / 2)]}'; }
spread() { awk -v k="$1" '$1 == k {print $2}' "$work/times" | sort -g | awk '{v[NR] = $1}
  END {printf "%.3f-%.3f s", v[1], v[NR]}'; }
one=$(median one)
all=$(median all)
levelled=$(median levelled)
rate() { echo "$count / $1" | bc -l | xargs printf "%.0f"; }
echo "  $(nproc) cores; medians of $runs runs"
echo "  one setup: $(rate "$one") readings/s ($(spread one))"
echo "  10 setups: $(rate "$(echo "$all / 10" | bc -l)") readings/s ($(spread all));" \
  "$(echo "($one * 10) / $all" | bc -l | xargs printf "%.2f") of one setup's rate (goal: 0.8)"
echo "  levelled:  $(rate "$(echo "$levelled / 10" | bc -l)") readings/s ($(spread levelled));" \
  "$(echo "($one * 10) / $levelled" | bc -l | xargs printf "%.2f") of one setup's rate"
