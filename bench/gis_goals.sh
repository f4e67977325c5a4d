#!/usr/bin/env bash
# Gridding against its goal: a million readings at surveyed positions onto
# a million nodes in at most 512 MiB, by each method, with the time each
# takes; and the same run without the grid, for what gridding adds. Medians
# of RUNS runs (default 3) with their spread, and each run's peak memory.
# Usage: gis_goals.sh BUILD_DIR [SIDE]   (SIDE x SIDE readings and nodes,
# default 1000)
set -euo pipefail
build=${1:?build directory}
side=${2:-1000}
runs=${RUNS:-3}
tool=$build/apps/rhofac/rhofac
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Readings every metre on lines a metre apart, between A and B far beyond
# them, over a ground of 100 ohm-m with a conductor in the middle.
"$python" - "$side" "$work/readings.csv" <<'PY'
import math, sys
side, path = int(sys.argv[1]), sys.argv[2]
ax, bx, y0 = -4.0 * side, 5.0 * side, side / 2
with open(path, "w") as f:
    f.write("xa,ya,xb,yb,xm,ym,xn,yn,voltage,current\n")
    for j in range(side):
        for i in range(side):
            x, y = float(i), float(j)
            rho = 100 - 60 * math.exp(-((x - side / 2) ** 2 + (y - side / 2) ** 2) / (side / 5) ** 2)
            f.write(f"{ax},{y0},{bx},{y0},{x - 0.5},{y},{x + 0.5},{y},{rho * 1e-3:.6g},1\n")
PY

measure() {  # label, then the run's options
  local label=$1
  shift
  local times=() peaks=()
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %M" -o "$work/time" "$tool" apparent --readings "$work/readings.csv" \
      --quiet -o /dev/null "$@"
    read -r seconds kib <"$work/time"
    times+=("$seconds")
    peaks+=("$kib")
  done
  "$python" - "$label" "${times[*]}" "${peaks[*]}" <<'PY'
import statistics, sys
label, times, peaks = sys.argv[1], list(map(float, sys.argv[2].split())), list(map(int, sys.argv[3].split()))
print(f"{label:>18}: {statistics.median(times):6.2f} s ({min(times):.2f}-{max(times):.2f}), "
      f"peak {max(peaks) / 1024:5.0f} MiB (goal 512)")
PY
}

echo "$((side * side)) readings onto ${side} x ${side} nodes, $(nproc) cores"
measure "no grid"
for method in surface inverse-distance linear; do
  measure "$method" --grid "$work/grid.tif" --cell 1 --blank 2 --grid-method "$method"
done
