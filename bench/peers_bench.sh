#!/usr/bin/env bash
# rhofac apparent beside its peers, run by hand (never by CI): the same job
# on the same files, with the same columns, by
#   - the tool, on every core and on one thread;
#   - DuckDB and Polars on every core (bench/peers_jobs.js);
#   - a pandas and NumPy script;
#   - and, for scale, reading the input and writing as many bytes as the
#     tool's output (the read-plus-write time).
# Both kinds of readings: by station and line (K, x and y of the layout's
# table, which the peers join by station and line) and at surveyed
# positions (K of each reading's four electrodes). Each output is compared
# with the tool's (K and rho_a of every row), then every program is timed
# RUNS times (default 3) in turn, and the medians and their spread said,
# against the goals: the tool at least 2 times as fast as the faster of
# DuckDB and Polars, and within 3 times the read-plus-write time.
# Usage: peers_bench.sh BUILD_DIR [N]   (N readings, default 10 million;
# KINDS="stations positions" by default, either alone)
# The peers from npm, outside the repository:
#   npm install --prefix DIR @duckdb/node-api nodejs-polars nodejs-polars-linux-x64-gnu
#   NODE_PATH=DIR/node_modules bench/peers_bench.sh build
set -euo pipefail
build=${1:?build directory}
count=${2:-10000000}
runs=${RUNS:-3}
tool=$build/apps/rhofac/rhofac
here=$(cd "$(dirname "$0")" && pwd)
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The files of positions_goals.sh: 10,000 stations on 10 lines, read over
# and over, and the same readings at their surveyed positions.
"$python" - "$count" "$work" <<'EOF'
import random
import sys
count, work = int(sys.argv[1]), sys.argv[2]
rng = random.Random(1)
with open(f"{work}/stations.csv", "w") as s, open(f"{work}/positions.csv", "w") as p:
    s.write("station,line,voltage,current\n")
    p.write("xa,ya,xb,yb,xm,ym,xn,yn,voltage,current\n")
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
"$tool" "${layout[@]}" --format long --quiet -o "$work/table.csv"

cat > "$work/pandas_job.py" <<'EOF'
import sys
import numpy as np
import pandas as pd
job, source, out = sys.argv[1:4]
f = pd.read_csv(source)
if job == "positions":
    def d(p, q):
        return np.hypot(f["x" + q] - f["x" + p], f["y" + q] - f["y" + p])
    for e in "abmn":
        f.insert(list(f.columns).index("y" + e) + 1, "z" + e, 0)
    f.insert(12, "x", (f["xm"] + f["xn"]) / 2)
    f.insert(13, "y", (f["ym"] + f["yn"]) / 2)
    f.insert(14, "k", 2 * np.pi / (1 / d("a", "m") - 1 / d("b", "m") - 1 / d("a", "n")
                                   + 1 / d("b", "n")))
    f["rhoa"] = f["k"] * f["voltage"] / f["current"]
else:
    t = pd.read_csv(sys.argv[4])
    f = f.merge(t, on=["station", "line"], how="left")  # the readings' order kept
    f = f[["station", "line", "x", "y", "k", "voltage", "current"]]
    f["rhoa"] = f["k"].astype(np.float32).astype(np.float64) * f["voltage"] / f["current"]
f.to_csv(out, index=False)
EOF

# K and rho_a of every row alike, and as many rows: by station exactly (K
# is the table's single-precision number, rho_a = K V / I in double), at
# positions to a part in 10^9 (each program's K is its own arithmetic, and
# the sum of K's four reciprocal distances cancels).
cat > "$work/agree.py" <<'EOF'
import sys
import numpy as np
import pandas as pd
ours, theirs = (pd.read_csv(p, usecols=["k", "rhoa"]) for p in sys.argv[1:3])
tolerance = float(sys.argv[3])
assert len(ours) == len(theirs), (len(ours), len(theirs))
for column in ("k", "rhoa"):
    a, b = ours[column].to_numpy(), theirs[column].to_numpy()
    worst = np.nanmax(np.abs(a - b) / np.maximum(np.abs(a), 1e-300))
    assert worst <= tolerance and (np.isnan(a) == np.isnan(b)).all(), (column, worst)
EOF

seconds() { local start end; rm -f "$work/out.csv"; sync; start=$(date +%s.%N)
  "$@" >/dev/null 2>&1; end=$(date +%s.%N); echo "$end - $start" | bc -l; }
read_write() { cat "$1" >/dev/null; head -c "$2" /dev/zero >"$work/out.csv"; }
job() {  # PROGRAM KIND: the command line of one run
  local input=$work/$2.csv
  local at=()
  [ "$2" = stations ] && at=("${layout[@]}")
  case $1 in
    tool) echo "$tool" apparent --readings "$input" "${at[@]}" --quiet -o "$work/out.csv" ;;
    tool1) echo "$tool" apparent --readings "$input" "${at[@]}" --quiet --threads 1 \
      -o "$work/out.csv" ;;
    duckdb | polars) echo node "$here/peers_jobs.js" "$1" "$2" "$input" "$work/out.csv" \
      "$work/table.csv" ;;
    pandas) echo "$python" "$work/pandas_job.py" "$2" "$input" "$work/out.csv" "$work/table.csv" ;;
  esac
}

programs=(tool tool1 duckdb polars pandas)
echo "rhofac apparent beside its peers, $count readings, $(nproc) cores; medians of $runs runs"
for kind in ${KINDS:-stations positions}; do
  # Agreement first, each output against the tool's.
  $(job tool "$kind")
  cp "$work/out.csv" "$work/ours.csv"
  size=$(stat -c %s "$work/ours.csv")
  for program in duckdb polars pandas; do
    $(job "$program" "$kind")
    "$python" "$work/agree.py" "$work/ours.csv" "$work/out.csv" \
      "$([ "$kind" = stations ] && echo 0 || echo 1e-9)" ||
      { echo "  $kind: $program's rows are not the tool's"; exit 1; }
  done
  /usr/bin/time -f "%M" -o "$work/rss" $(job tool "$kind")
  : >"$work/times"
  for _ in $(seq "$runs"); do
    for program in "${programs[@]}"; do
      # shellcheck disable=SC2046
      echo "$program $(seconds $(job "$program" "$kind"))" >>"$work/times"
    done
    echo "io $(seconds read_write "$work/$kind.csv" "$size")" >>"$work/times"
  done
  median() { awk -v k="$1" '$1 == k {print $2}' "$work/times" | sort -g |
    awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
  spread() { awk -v k="$1" '$1 == k {print $2}' "$work/times" | sort -g |
    awk '{v[NR] = $1} END {printf "%.2f-%.2f", v[1], v[NR]}'; }
  echo "  $kind (rows agree; the tool's peak $(cat "$work/rss") KiB):"
  for program in "${programs[@]}" io; do
    printf '    %-7s %6.2f s (%s)\n' "$program" "$(median "$program")" "$(spread "$program")"
  done
  faster=$(printf '%s\n' "$(median duckdb)" "$(median polars)" | sort -g | head -1)
  printf '    the faster peer / the tool: %.2f (goal >= 2); the tool / read-plus-write: %.2f ' \
    "$(echo "$faster / $(median tool)" | bc -l)" "$(echo "$(median tool) / $(median io)" | bc -l)"
  echo "(goal <= 3)"
done
