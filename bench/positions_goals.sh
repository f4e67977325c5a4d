#!/usr/bin/env bash
# rhofac apparent on readings at surveyed electrode positions, against its
# goals:
#   - peak resident memory at most 64 MiB for N readings (default 10
#     million);
#   - at least half the rate of readings by station and line (as many
#     readings of a gradient setup, station by station);
#   - at least 20 times the speed of a pandas and NumPy script doing the
#     same job (read_csv, K with np.hypot, rho_a, to_csv), timed side by
#     side in this run.
# Usage: positions_goals.sh BUILD_DIR [N]
set -euo pipefail
build=${1:?build directory}
count=${2:-10000000}
tool=$build/apps/rhofac/rhofac
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The same readings twice: by station and line (10,000 stations on 10
# lines, read over and over), and at their positions, scattered by a few
# centimetres as a GPS survey leaves them.
"$python" - "$count" "$work" <<'EOF'
import random
import sys
count, work = int(sys.argv[1]), sys.argv[2]
rng = random.Random(1)
with open(f"{work}/stations.csv", "w") as s, open(f"{work}/positions.csv", "w") as p:
    s.write("station,line,voltage,current\n")
    p.write("xa,ya,xb,yb,xm,ym,xn,yn,voltage,current\n")
    lines = []
    for i in range(count):
        station, line = i // 10 % 10000, i % 10
        v = f"{rng.uniform(0.001, 0.2):.5f}"
        s.write(f"{station},{line},{v},1.5\n")
        x, y = station + 100.0, line * 50.0
        j = rng.uniform
        p.write(f"0,0,10200,0,{x - 0.5 + j(-.03, .03):.3f},{y + j(-.03, .03):.3f},"
                f"{x + 0.5 + j(-.03, .03):.3f},{y + j(-.03, .03):.3f},{v},1.5\n")
EOF
layout=(--first 0 --last 9999 --step 1 --unit 1 --a-station -100 --ab 10200 --mn 1 --lines 9
  --line-spacing 50)
# Each timed run writes a new file: the one before it is removed and the
# disk given its writes first, as otherwise the next run (whichever program)
# pays for dropping and flushing someone else's output.
seconds() { local start end; rm -f "$work/out.csv"; sync; start=$(date +%s.%N)
  "$@" >/dev/null 2>&1; end=$(date +%s.%N); echo "$end - $start" | bc -l; }

echo "rhofac apparent, $count readings"
/usr/bin/time -f "%M" -o "$work/rss" "$tool" apparent --readings "$work/positions.csv" --quiet \
  -o "$work/out.csv"
echo "  at positions: peak $(cat "$work/rss") KiB (goal: at most 65536)"
cat > "$work/pandas_job.py" <<'EOF'
import sys
import numpy as np
import pandas as pd
f = pd.read_csv(sys.argv[1])
def d(p, q):
    return np.hypot(f["x" + q] - f["x" + p], f["y" + q] - f["y" + p])
f["k"] = 2 * np.pi / (1 / d("a", "m") - 1 / d("b", "m") - 1 / d("a", "n") + 1 / d("b", "n"))
f["rhoa"] = f["k"] * f["voltage"] / f["current"]
f.to_csv(sys.argv[2], index=False)
EOF
# Side by side, run after run: a busy machine slows all three alike. The
# medians of the ratios are the figures to quote.
rounds=5
rates=() times=()
for ((run = 1; run <= rounds; run++)); do
  placed=$(seconds "$tool" apparent --readings "$work/positions.csv" --quiet -o "$work/out.csv")
  gridded=$(seconds "$tool" apparent --readings "$work/stations.csv" --quiet -o "$work/out.csv" \
    "${layout[@]}")
  script=$(seconds "$python" "$work/pandas_job.py" "$work/positions.csv" "$work/out.csv")
  rates+=("$(echo "$gridded / $placed" | bc -l)")
  times+=("$(echo "$script / $placed" | bc -l)")
  printf '  at positions %.2f s, by station %.2f s (rate %.2f of it; goal >= 0.5), ' \
    "$placed" "$gridded" "${rates[-1]}"
  printf 'pandas %.2f s (%.1f times; goal >= 20)\n' "$script" "${times[-1]}"
done
median() { printf '%s\n' "$@" | sort -g | sed -n "$(((rounds + 1) / 2))p"; }
printf '  medians: rate %.2f of readings by station, %.1f times the pandas script\n' \
  "$(median "${rates[@]}")" "$(median "${times[@]}")"
