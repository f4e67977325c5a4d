#!/usr/bin/env bash
# The baseline vector code alone, without the run-time AVX2 version.
source "$(dirname "$0")/common.sh"
cmake --preset baseline >/dev/null
cmake --build build-baseline -j"$jobs"
ctest --test-dir build-baseline -j"$jobs" --output-on-failure
