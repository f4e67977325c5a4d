#!/usr/bin/env bash
# The library's time per coefficient against the floor of its divisions and
# square roots at the widest vectors this machine runs, and the per-call
# cost of the sample layout against the 499 x 8 layout, over repeated runs
# in random order (so a slow spell of a shared machine spreads over both).
# Goals: library / floor, and / the tight floor (the divisions and square
# roots alone), at most 1.3 for 499 x 8 and 20,000 x 64 on each vector
# version the machine runs; sample / 499 x 8 per coefficient at most 1.3.
# Usage: floor_ratios.sh BUILD_DIR [REPETITIONS]   (-DRHOFAC_BUILD_BENCH=ON)
set -euo pipefail
build=${1:?build directory}
repetitions=${2:-10}
bench=$build/bench/rhofac_bench_floor

"$bench" --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
  --benchmark_format=csv 2>/dev/null | python3 -c '
import csv, statistics, sys

rate = {}
for row in csv.DictReader(line for line in sys.stdin
                          if line.startswith("name,") or line.startswith("\"")):
    name = row["name"]
    if name.rsplit("_", 1)[-1] in ("mean", "median", "stddev", "cv"):
        continue
    rate.setdefault(name, []).append(float(row["items_per_second"]))

widths = [w for w in ("avx512", "avx2", "sse2") if any(n.startswith("Floor/" + w + "/") for n in rate)]
versions = [n.split("/")[1] for n in rate if n.startswith("Library/") and n.endswith("/sample")]
layouts = [("sample", "sample, 99 x 3"), ("legacy_largest", "499 x 8"), ("large", "20,000 x 64")]

def spread(values):
    return "%.2f  (%.2f to %.2f)" % (statistics.median(values), min(values), max(values))

print("library / floor of the widest vectors (%s): median (least to most) of %d runs"
      % (widths[0], len(rate["Floor/%s/sample" % widths[0]])))
for version in versions:
    for key, label in layouts:
        floor = statistics.median(rate["Floor/%s/%s" % (widths[0], key)])
        ratios = [floor / r for r in rate["Library/%s/%s" % (version, key)]]
        print("  %-8s %-15s %s" % (version, label, spread(ratios)))
own = {"avx512": "avx512", "avx2": "avx2", "baseline": "sse2"}
print("each version / the floor of its own vector width")
for version in versions:
    if "Floor/%s/sample" % own[version] not in rate:
        continue
    for key, label in layouts:
        floor = statistics.median(rate["Floor/%s/%s" % (own[version], key)])
        ratios = [floor / r for r in rate["Library/%s/%s" % (version, key)]]
        print("  %-8s %-15s %s" % (version, label, spread(ratios)))
tight = [w for w in ("avx512", "avx2", "sse2") if any(n.startswith("Tight/" + w + "/") for n in rate)]
print("each version / the tight floor of its own vector width (only the divisions and square roots)")
for version in versions:
    if "Tight/%s/sample" % own[version] not in rate:
        continue
    for key, label in layouts:
        floor = statistics.median(rate["Tight/%s/%s" % (own[version], key)])
        ratios = [floor / r for r in rate["Library/%s/%s" % (version, key)]]
        print("  %-8s %-15s %s" % (version, label, spread(ratios)))
print("sample per coefficient / 499 x 8 per coefficient")
for version in versions:
    wide = statistics.median(rate["Library/%s/legacy_largest" % version])
    ratios = [wide / r for r in rate["Library/%s/sample" % version]]
    print("  %-8s %s" % (version, spread(ratios)))
'
