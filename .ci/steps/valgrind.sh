#!/usr/bin/env bash
# The sample driver of build/ (the readme step's) under valgrind.
source "$(dirname "$0")/common.sh"
driver_dir=$(mktemp -d)
(cd "$driver_dir" && valgrind -q --error-exitcode=1 --leak-check=full \
  "$OLDPWD/build/driver/rhofac_sample_driver")
cmp "$driver_dir/tb-1.txt" tests/golden/tb-1.txt
rm -rf "$driver_dir"
echo "sample driver under valgrind: clean, tb-1.txt byte-identical"
