#!/usr/bin/env bash
# Checks of the Windows builds: the 32-bit DLL statically (its one export,
# its stdcall return, its imports), the 64-bit DLL and programs at run time
# under Wine.
# Usage: wine_checks.sh WIN32_BUILD WIN64_BUILD GOLDEN_DIR
set -Eeuo pipefail
# A step that fails says which one it was: some (Wine's, with its debug
# output off) fail without a word of their own.
trap 'echo "wine_checks.sh: line $LINENO failed (exit $?): $BASH_COMMAND" >&2' ERR
win32=$1 win64=$2 golden=$(cd "$3" && pwd)
work=$(mktemp -d)
chmod 755 "$work"
# Each prefix's server is stopped before its folder goes: a later prefix
# that happens to get the same inode would otherwise reach this lingering
# server, whose files are gone ("could not load kernel32.dll").
stop_servers() {
  WINEPREFIX="$work/prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  WINEPREFIX="$work/prefix" /usr/lib/wine/wineserver -w 2>/dev/null || true
  as_nobody /usr/lib/wine/wineserver -k 2>/dev/null || true
  as_nobody /usr/lib/wine/wineserver -w 2>/dev/null || true
  rm -rf "$work"
}
trap stop_servers EXIT
system_dlls='^(KERNEL32|msvcrt|ADVAPI32|USER32|ntdll|rhofac)\.dll$'  # and our own

exports() {  # the names in a DLL's export table
  "$1-objdump" -p "$2" |
    awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && /^$/ { on = 0 }
         on { sub(/^.*\] /, ""); printf "%s ", $0 }'
}
imports() {
  "$1-objdump" -p "$2" | sed -n 's/^\s*DLL Name: //p'
}
check_imports() {
  local dll
  for dll in $(imports "$1" "$2"); do
    [[ $dll =~ $system_dlls ]] || { echo "$2 imports $dll" >&2; exit 1; }
  done
}

echo "-- 32-bit rhofac.dll"
dll32=$win32/coefficients/rhofac.dll
[ "$(exports i686-w64-mingw32 "$dll32")" = "_RHOFAC@52 " ] ||
  { echo "32-bit exports: $(exports i686-w64-mingw32 "$dll32")" >&2; exit 1; }
i686-w64-mingw32-objdump -d "$dll32" | awk '/<_RHOFAC@52>:/,/^$/' | grep -q 'ret *\$0x34' ||
  { echo "_RHOFAC@52 does not return with ret \$0x34" >&2; exit 1; }
check_imports i686-w64-mingw32 "$dll32"
echo "exports _RHOFAC@52 only, returns with ret \$0x34, imports: $(imports i686-w64-mingw32 "$dll32" | tr '\n' ' ')"

echo "-- 64-bit rhofac.dll"
dll64=$win64/coefficients/rhofac.dll
[ "$(exports x86_64-w64-mingw32 "$dll64")" = "RHOFAC " ] ||
  { echo "64-bit exports: $(exports x86_64-w64-mingw32 "$dll64")" >&2; exit 1; }
for binary in "$dll64" "$win64/driver/rhofac_sample_driver.exe" "$win64/tests/rhofac_windows_host.exe"; do
  check_imports x86_64-w64-mingw32 "$binary"
done
echo "exports RHOFAC only; DLL and programs import system DLLs (and rhofac.dll) only"

# Wine: a prefix of our own for root, another for the unprivileged user
# (permission bits do not stop root, under Wine either).
wine64=/usr/lib/wine/wine64
export WINEDEBUG=-all WINEPREFIX=$work/prefix
"$wine64" wineboot -i >/dev/null 2>&1 || true
mkdir -p "$work/nobody"
chown 65534:65534 "$work/nobody"
as_nobody() {
  setpriv --reuid=65534 --regid=65534 --clear-groups \
    env HOME="$work/nobody" WINEPREFIX="$work/nobody/prefix" WINEDEBUG=-all "$@"
}
as_nobody "$wine64" wineboot -i >/dev/null 2>&1 || true

# A folder holding the programs and the DLL beside them.
program_dir() {
  local dir=$work/$1
  mkdir -p "$dir"
  cp "$dll64" "$win64/driver/rhofac_sample_driver.exe" "$win64/tests/rhofac_windows_host.exe" "$dir/"
  chmod 777 "$dir"
  echo "$dir"
}
expect_report() {  # expected stderr bytes, actual stderr file, exit status
  local expected_file=$work/expected
  printf '%b' "$1" >"$expected_file"
  cmp "$expected_file" "$2" || { echo "stderr differs:" >&2; od -c "$2" >&2; exit 1; }
  [ "$3" -eq 1 ] || { echo "exit status $3, expected 1" >&2; exit 1; }
}

echo "-- Windows host under Wine"
dir=$(program_dir host)
(cd "$dir" && "$wine64" rhofac_windows_host.exe "$golden/sample_table.hex")

echo "-- Windows sample driver under Wine"
dir=$(program_dir driver)
(cd "$dir" && "$wine64" rhofac_sample_driver.exe)
cmp "$dir/tb-1.txt" "$golden/tb-1.txt"
echo "tb-1.txt is byte-identical to the golden file"

echo "-- failure reports under Wine"
dir=$(program_dir directory)
mkdir "$dir/tb-1.txt"
status=0
(cd "$dir" && "$wine64" rhofac_sample_driver.exe 2>"$work/stderr") || status=$?
expect_report '\r\nrun-time error F6414: OPEN(tb-1.txt)\r\n- access not allowed\r\n' "$work/stderr" "$status"
echo "a directory of that name: F6414 under OPEN"

dir=$(program_dir read-only)
printf 'old table\r\n' >"$dir/tb-1.txt"
chmod 444 "$dir/tb-1.txt"
status=0
(cd "$dir" && as_nobody "$wine64" rhofac_sample_driver.exe 2>"$work/stderr") || status=$?
expect_report '\r\nrun-time error F6421: WRITE(tb-1.txt)\r\n- file read-only or locked against writing\r\n' \
  "$work/stderr" "$status"
[ "$(cat "$dir/tb-1.txt")" = "$(printf 'old table\r\n')" ] || { echo "read-only file changed" >&2; exit 1; }
echo "a read-only file: F6421 under WRITE, file unchanged"
