#!/usr/bin/env bash
# A user's -O3 -march=native -ffast-math change no bit: the whole suite,
# the tool's tests too (its handling of NaN and infinity must not depend on
# what a user's flags let the compiler assume); the benchmarks are built.
source "$(dirname "$0")/common.sh"
cmake --preset user-flags >/dev/null
cmake --build build-native -j"$jobs"
ctest --test-dir build-native -j"$jobs" --output-on-failure
