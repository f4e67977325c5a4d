#!/usr/bin/env bash
# rhofac apparent on an instrument's export with 20 IP windows, against the
# goal for judging every reading's decay: at most twice the time of the
# same file whose windows have no widths (so no decay is worked out), on
# one thread and on every core. Medians of RUNS runs (default 5), taken in
# turn.
# Usage: decay_goals.sh BUILD_DIR [N]   (N readings, default a million)
set -euo pipefail
build=${1:?build directory}
count=${2:-1000000}
runs=${RUNS:-5}
tool=$build/apps/rhofac/rhofac
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The fixture's readings over and over; the second file's window widths
# renamed out of their role.
"$python" - "$count" "$work" "$here/../tests/fixtures/field/instrument-export.csv" <<'PY'
import sys
count, work, fixture = int(sys.argv[1]), sys.argv[2], sys.argv[3]
lines = open(fixture, "rb").read().split(b"\n")
head, body = lines[0], [line for line in lines[1:] if line]
for name, header in (("windows", head), ("plain", head.replace(b"TM", b"Tx"))):
    with open(f"{work}/{name}.csv", "wb") as f:
        f.write(header + b"\n")
        for i in range(count):
            f.write(body[i % len(body)] + b"\n")
PY
seconds() { local start end; rm -f "$work/out.csv"; sync; start=$(date +%s.%N)
  "$@" >/dev/null 2>&1; end=$(date +%s.%N); echo "$end - $start" | bc -l; }
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
echo "rhofac apparent, $count readings with 20 IP windows, $(nproc) cores; medians of $runs runs"
for threads in 1 "$(nproc)"; do
  : >"$work/with"; : >"$work/without"; : >"$work/master"
  for _ in $(seq "$runs"); do
    seconds "$tool" apparent --readings "$work/windows.csv" --quiet --threads "$threads" \
      -o "$work/out.csv" >>"$work/with"
    seconds "$tool" apparent --readings "$work/windows.csv" --quiet --threads "$threads" \
      --master-decay -o "$work/out.csv" >>"$work/master"
    seconds "$tool" apparent --readings "$work/plain.csv" --quiet --threads "$threads" \
      -o "$work/out.csv" >>"$work/without"
  done
  with=$(median <"$work/with")
  without=$(median <"$work/without")
  master=$(median <"$work/master")
  printf '  %s threads: %.2f s with the decays, %.2f s without: %.2f times (goal <= 2)\n' \
    "$threads" "$with" "$without" "$(echo "$with / $without" | bc -l)"
  printf '  %s threads: %.2f s judged against the master decay too (read twice): %.2f times\n' \
    "$threads" "$master" "$(echo "$master / $without" | bc -l)"
done
