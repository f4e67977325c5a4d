#!/usr/bin/env bash
# The Linux release packages as a user gets them: made by cpack in BUILD,
# extracted into a scratch root (no install on this machine), their contents
# and metadata checked, lintian's errors refused, and the C host, the CMake
# consumer, the Python host and both programs built and run against the
# extracted tree alone.
# Usage: check_linux_packages.sh BUILD_DIR
set -Eeuo pipefail
# A step that fails says which one it was: some (Wine's, with its debug
# output off) fail without a word of their own.
trap 'echo "check_linux_packages.sh: line $LINENO failed (exit $?): $BASH_COMMAND" >&2' ERR
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^project(rhofac VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && rm -f ./*.deb ./*.tar.gz && cpack >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; exit 1; }
arch=$(dpkg --print-architecture)
root=$work/root
mkdir -p "$root"

field() { dpkg-deb -f "$build/$1" "$2"; }
expect() {  # what, actual, expected
  [ "$2" = "$3" ] || { echo "$1: '$2', expected '$3'" >&2; exit 1; }
}
contains() {  # what, text, part
  case $2 in *"$3"*) ;; *) echo "$1: '$2' lacks '$3'" >&2; exit 1 ;; esac
}

# A build configured with a WebAssembly build's web/ folder ships the planner.
web=
if grep -q '^RHOFAC_WEB_DIR:PATH=.' "$build/CMakeCache.txt"; then
  web=" usr/share/rhofac/web/rhofac.js usr/share/rhofac/web/planner.html"
fi
declare -A files=(
  [librhofac1]="usr/lib/librhofac.so.1 usr/lib/librhofac.so.1.0.0 usr/lib/librhofac_survey.so.1
    usr/lib/librhofac_survey.so.1.0.0"
  [librhofac-dev]="usr/include/rhofac/rhofac.h usr/include/rhofac/rhofac.hpp usr/include/rhofac/sample_layout.h
    usr/include/rhofac/survey.h usr/include/rhofac/rhofac_module.f90 usr/lib/librhofac.so
    usr/lib/librhofac_survey.so usr/lib/librhofac_core.a
    usr/lib/cmake/rhofac/rhofacConfig.cmake usr/lib/cmake/rhofac/rhofacConfigVersion.cmake
    usr/lib/cmake/rhofac/rhofacTargets.cmake usr/lib/cmake/rhofac/rhofacTargets-release.cmake
    usr/lib/pkgconfig/rhofac.pc"
  [rhofac-tools]="usr/bin/rhofac usr/bin/rhofac_sample_driver usr/share/man/man1/rhofac.1.gz
    usr/lib/rhofac/rhofac-gis.so$web"
  [python3-rhofac]="usr/lib/python3/dist-packages/rhofac.py"
)
# Beyond every package's copyright and changelog: the guides, with the tools.
declare -A docs=(
  [rhofac-tools]="usr/share/doc/rhofac-tools/readings.md usr/share/doc/rhofac-tools/sample-map.svg")
for package in librhofac1 librhofac-dev rhofac-tools python3-rhofac; do
  package_arch=$arch
  [ "$package" = python3-rhofac ] && package_arch=all
  deb=${package}_${version}_${package_arch}.deb
  [ -f "$build/$deb" ] || { echo "cpack made no $deb" >&2; exit 1; }
  expect "$deb Package" "$(field "$deb" Package)" "$package"
  expect "$deb Version" "$(field "$deb" Version)" "$version"
  expect "$deb Architecture" "$(field "$deb" Architecture)" "$package_arch"
  contains "$deb Maintainer" "$(field "$deb" Maintainer)" "@"
  contains "$deb Description" "$(field "$deb" Description)" "gradient electrode arrays"
  listing=$(dpkg-deb -c "$build/$deb" | awk '{print $6}')
  for file in ${files[$package]} ${docs[$package]:-} usr/share/doc/$package/copyright \
              usr/share/doc/$package/changelog.gz; do
    contains "$deb contents" "$listing" "./$file"
  done
  # Only what the package is for: no stray file of another package.
  others=$(echo "$listing" | grep -v -e '/$' -e "usr/share/doc/$package/" |
           sed 's|^\./||' | sort | tr '\n' ' ')
  expect "$deb files" "$others" "$(printf '%s\n' ${files[$package]} | sort | tr '\n' ' ')"
  cmp <(dpkg-deb --fsys-tarfile "$build/$deb" | tar xO "./usr/share/doc/$package/copyright") \
      "$source/LICENSE"
  dpkg-deb -x "$build/$deb" "$root"
  echo "$deb: $(field "$deb" Depends)"
done
contains "librhofac-dev depends" "$(field librhofac-dev_${version}_$arch.deb Depends)" \
  "librhofac1 (= $version)"
contains "rhofac-tools depends" "$(field rhofac-tools_${version}_$arch.deb Depends)" \
  "librhofac1 (= $version)"
# The tool's grids, contours and GIS files come from GDAL, PROJ and GMT.
for library in libgdal libproj libgmt; do
  contains "rhofac-tools depends" "$(field rhofac-tools_${version}_$arch.deb Depends)" "$library"
done
contains "python3-rhofac depends" "$(field python3-rhofac_${version}_all.deb Depends)" "python3"
contains "librhofac1 shlibs" "$(dpkg-deb --ctrl-tarfile "$build/librhofac1_${version}_$arch.deb" |
                               tar xO ./shlibs)" "librhofac 1 librhofac1"

if command -v lintian >/dev/null; then
  # Errors refused; warnings shown (the sample driver's missing manual page, ldconfig called by
  # the scripts CPack writes, the .pc file outside the multiarch folder).
  lintian --tag-display-limit 0 "$build"/*.deb >"$work/lintian.log" 2>&1 || true
  grep -v 'root privileges' "$work/lintian.log" || true
  if grep -q '^E:' "$work/lintian.log"; then
    echo "lintian found errors" >&2
    exit 1
  fi
fi

# The archive holds the same tree, without /usr.
tarball=$build/rhofac-$version-Linux.tar.gz
archived=$(tar tzf "$tarball")
for file in bin/rhofac bin/rhofac_sample_driver lib/librhofac.so.1 include/rhofac/rhofac.h \
            lib/librhofac_survey.so.1 include/rhofac/survey.h lib/cmake/rhofac/rhofacConfig.cmake \
            lib/rhofac/rhofac-gis.so ${web//usr\//}; do
  grep -qx "rhofac-$version-Linux/$file" <<<"$archived" ||
    { echo "$tarball lacks $file" >&2; exit 1; }
done

# Hosts and programs against the extracted tree only.
prefix=$root/usr
expected=$source/tests/golden/sample_table.hex
for kind in c exports python; do
  bash "$source/tests/hosts/host_test.sh" "$kind" "$prefix" "$source/tests/hosts" \
    "$work/host-$kind" "$expected" lib
done
ctest --build-and-test "$source/tests/hosts/cmake_consumer" "$work/cmake-consumer" \
  --build-generator "Unix Makefiles" \
  --build-options -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
  --test-command consumer "$expected" >"$work/consumer.log" 2>&1 ||
  { cat "$work/consumer.log"; exit 1; }
mkdir "$work/run"
(cd "$work/run" && LD_LIBRARY_PATH=$prefix/lib "$prefix/bin/rhofac_sample_driver")
cmp "$work/run/tb-1.txt" "$source/tests/golden/tb-1.txt"
expect "rhofac --version" "$("$prefix/bin/rhofac" --version)" "rhofac $version"
# The installed tool finds its GIS module (GDAL, PROJ, GMT) beside its libraries.
"$prefix/bin/rhofac" --quiet --origin 500000,6000000 --crs EPSG:32633 -o /dev/null \
  --grid "$work/run/k.tif"
contains "the installed tool's grid" "$(gdalinfo "$work/run/k.tif")" 'ID["EPSG",32633]'
echo "packages: contents, metadata and hosts checked against the extracted tree"
