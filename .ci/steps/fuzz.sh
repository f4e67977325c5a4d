#!/usr/bin/env bash
# The libFuzzer harnesses, 60 seconds each, side by side (each fuzzer is one
# process on one core).
source "$(dirname "$0")/common.sh"
cmake --preset fuzz >/dev/null
cmake --build build-fuzz -j"$jobs"
fuzz_dir=$(mktemp -d)
fuzzers=(routine render statement table_file readings apparent)
for fuzzer in "${fuzzers[@]}"; do
  mkdir "$fuzz_dir/$fuzzer"
  (status=0
   build-fuzz/fuzz/rhofac_fuzz_$fuzzer -max_total_time=60 -print_final_stats=1 \
     -artifact_prefix="$fuzz_dir/$fuzzer-" "$fuzz_dir/$fuzzer" "fuzz/corpus/$fuzzer" \
     >"$fuzz_dir/$fuzzer.log" 2>&1 || status=$?
   echo "$status" >"$fuzz_dir/$fuzzer.status") &
done
wait
for fuzzer in "${fuzzers[@]}"; do
  status=$(cat "$fuzz_dir/$fuzzer.status")
  echo "$fuzzer: $(grep -E '^stat::number_of_executed_units' "$fuzz_dir/$fuzzer.log")"
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$fuzz_dir/$fuzzer.log"
    exit "$status"
  fi
done
rm -rf "$fuzz_dir"
