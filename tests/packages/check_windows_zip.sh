#!/usr/bin/env bash
# The Windows release archive as a user gets it: made by cpack in WIN64_BUILD
# (configured with RHOFAC_WIN32_BUILD), unpacked, its layout checked, and
# its programs run under Wine from the unpacked folder: rhofac.exe against
# the Linux rhofac, the sample driver against the golden file, the 64-bit
# host against the archive's rhofac.dll.
# Usage: check_windows_zip.sh WIN64_BUILD LINUX_RHOFAC
set -Eeuo pipefail
# A step that fails says which one it was: some (Wine's, with its debug
# output off) fail without a word of their own.
trap 'echo "check_windows_zip.sh: line $LINENO failed (exit $?): $BASH_COMMAND" >&2' ERR
build=$(cd "$1" && pwd)
linux_tool=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
source=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^project(rhofac VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
work=$(mktemp -d)
# Wine's server for the prefix is stopped, and waited for, before the
# prefix is removed: removed under a running server, it fails the script.
stop_and_remove() {
  WINEPREFIX="$work/prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  WINEPREFIX="$work/prefix" /usr/lib/wine/wineserver -w 2>/dev/null || true
  rm -rf "$work"
}
trap stop_and_remove EXIT

(cd "$build" && rm -f ./*.zip && cpack >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
(cd "$work" && cmake -E tar xf "$build/rhofac-$version-windows.zip")
top=$work/rhofac-$version-windows
for file in README.md LICENSE docs/readings.md bin/rhofac.exe bin/rhofac_sample_driver.exe bin/rhofac.dll \
            lib/librhofac.dll.a lib/rhofac.def include/rhofac/rhofac.h include/rhofac/rhofac.hpp \
            win32/rhofac.dll win32/librhofac.dll.a win32/rhofac.def bin/rhofac_survey.dll \
            lib/librhofac_survey.dll.a include/rhofac/survey.h; do
  [ -f "$top/$file" ] || { echo "the archive lacks $file" >&2; exit 1; }
done
if grep -q '^RHOFAC_WEB_DIR:PATH=.' "$build/CMakeCache.txt"; then
  for file in web/rhofac.js web/planner.html; do
    [ -f "$top/$file" ] || { echo "the archive lacks $file" >&2; exit 1; }
  done
fi
cmp "$top/LICENSE" "$source/LICENSE"
dll64=$(x86_64-w64-mingw32-objdump -f "$top/bin/rhofac.dll")
dll32=$(i686-w64-mingw32-objdump -p "$top/win32/rhofac.dll")
grep -q 'file format pei-x86-64' <<<"$dll64" || { echo "bin/rhofac.dll is not 64-bit" >&2; exit 1; }
grep -q 'file format pei-i386' <<<"$dll32" || { echo "win32/rhofac.dll is not 32-bit" >&2; exit 1; }
grep -q '_RHOFAC@52' <<<"$dll32" || { echo "win32/rhofac.dll lacks _RHOFAC@52" >&2; exit 1; }
survey_exports=$(x86_64-w64-mingw32-objdump -p "$top/bin/rhofac_survey.dll")
grep -q 'rhofac_survey_plan' <<<"$survey_exports" ||
  { echo "bin/rhofac_survey.dll lacks rhofac_survey_plan" >&2; exit 1; }

export WINEDEBUG=-all WINEPREFIX=$work/prefix
wine=/usr/lib/wine/wine64
mkdir "$work/run"
cd "$work/run"
for args in "--quiet" "--quiet --format csv" \
            "--quiet --format long --side both --origin 1000,2000 --azimuth 45" \
            "plan --quiet --current 1 --rho 100 --format json"; do
  # shellcheck disable=SC2086  # the arguments are meant to split
  "$wine" "$top/bin/rhofac.exe" $args >windows.out
  # shellcheck disable=SC2086
  "$linux_tool" $args >linux.out
  cmp windows.out linux.out || { echo "rhofac.exe $args differs from Linux" >&2; exit 1; }
done
# Readings over more than one batch: Windows reads them in turns with the
# writing, Linux on a thread of its own; the rows must not differ.
awk 'BEGIN { print "station,line,voltage,current,ip"
  for (i = 0; i < 9000; i++)
    printf "%d,%d,%.4f,2.5,3.%d\n", -2 + 2 * (i % 99), i % 3, 1.5 + i * 0.001, i % 10 }' \
  >readings.csv
"$wine" "$top/bin/rhofac.exe" apparent --readings readings.csv --quiet >windows.out
"$linux_tool" apparent --readings readings.csv --quiet >linux.out
cmp windows.out linux.out || { echo "rhofac.exe apparent differs from Linux" >&2; exit 1; }
"$wine" "$top/bin/rhofac_sample_driver.exe"
cmp tb-1.txt "$source/tests/golden/tb-1.txt"
# The 64-bit host loads rhofac.dll from its own folder: the archive's.
cp "$build/tests/rhofac_windows_host.exe" "$top/bin/"
(cd "$top/bin" && "$wine" rhofac_windows_host.exe "$source/tests/golden/sample_table.hex")
echo "windows archive: layout checked; rhofac.exe, the sample driver and the host run from it"
