#!/usr/bin/env bash
# The README's test command, as the README gives it, in build/ (its cache
# seeded with warnings as errors first).
source "$(dirname "$0")/common.sh"
cmake --preset default >/dev/null
.ci/deps && cmake -S . -B build && cmake --build build -j2 && ctest --test-dir build -j2 --output-on-failure
# Which versions of the station loops this machine ran against the reference.
build/tests/rhofac_unit_tests --gtest_filter='VectorVersions.*' | grep 'vector versions run'
