#!/usr/bin/env bash
# 32-bit x86 numerics under qemu-i386.
source "$(dirname "$0")/common.sh"
cmake --preset i686 >/dev/null
cmake --build build-i686 -j"$jobs"
# qemu-user hangs in clone() on these machines (fork and new threads alike),
# so the tests that fork a child or start threads run in the native builds
# only; the 32-bit sample driver is compared with the golden file instead.
ctest --test-dir build-i686 -j"$jobs" --output-on-failure --timeout 120 \
  -E 'RoutineDeathTest|Concurrent|SampleDriverFailure|SampleDriverProgram|TerminationStep|SampleDriver\.WritesTheGoldenFile'
i686_dir=$(mktemp -d)
(cd "$i686_dir" && qemu-i386 -L /usr/i686-linux-gnu "$OLDPWD/build-i686/driver/rhofac_sample_driver")
cmp "$i686_dir/tb-1.txt" tests/golden/tb-1.txt
rm -rf "$i686_dir"
echo "32-bit sample driver: tb-1.txt byte-identical"
