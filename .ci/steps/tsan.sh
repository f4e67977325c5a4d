#!/usr/bin/env bash
# ThreadSanitizer over the unit tests (concurrent calls included) and the
# survey commands' tests, which run the tool's reading thread beside its
# writing, and readings at positions two batches side by side.
source "$(dirname "$0")/common.sh"
cmake --preset tsan >/dev/null
cmake --build build-tsan -j"$jobs"
ctest --test-dir build-tsan -j"$jobs" -L unit --output-on-failure
ctest --test-dir build-tsan -j"$jobs" -R 'cli_survey|cli_positions' --output-on-failure
