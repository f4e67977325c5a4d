#!/usr/bin/env bash
# AddressSanitizer and UndefinedBehaviorSanitizer over the whole suite.
source "$(dirname "$0")/common.sh"
cmake --preset asan >/dev/null
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan -j"$jobs" --output-on-failure
