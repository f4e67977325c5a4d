#!/usr/bin/env bash
# ThreadSanitizer over the unit tests (concurrent calls included) and the
# readings commands' tests, which work batches of readings out side by side
# on many threads: by station, at positions, and of a block of setups.
source "$(dirname "$0")/common.sh"
cmake --preset tsan >/dev/null
cmake --build build-tsan -j"$jobs"
ctest --test-dir build-tsan -j"$jobs" -L unit --output-on-failure
ctest --test-dir build-tsan -j"$jobs" -R 'cli_survey|cli_positions|cli_setups|cli_levelling' --output-on-failure
