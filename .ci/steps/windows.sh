#!/usr/bin/env bash
# Windows: the 32-bit drop-in DLL and the 64-bit build, checked under Wine,
# and rhofac.exe against build/'s tool (the readme step's).
source "$(dirname "$0")/common.sh"
cmake --preset win32 >/dev/null
cmake --build build-win32 -j"$jobs"
cmake --preset win64 >/dev/null
cmake --build build-win64 -j"$jobs"
bash tests/windows/wine_checks.sh build-win32 build-win64 tests/golden
echo "-- rhofac.exe under Wine against the Linux build"
wine_prefix=$(mktemp -d)
stop_wine() {
  WINEPREFIX=$wine_prefix/prefix /usr/lib/wine/wineserver -k 2>/dev/null || true
  WINEPREFIX=$wine_prefix/prefix /usr/lib/wine/wineserver -w 2>/dev/null || true
  rm -rf "$wine_prefix"
}
trap stop_wine EXIT
WINEDEBUG=-all WINEPREFIX=$wine_prefix/prefix \
  python3 tests/windows/tool_under_wine.py build/apps/rhofac/rhofac build-win64/apps/rhofac/rhofac.exe
