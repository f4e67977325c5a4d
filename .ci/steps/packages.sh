#!/usr/bin/env bash
# The release packages, carrying the planner of build-web/: the .deb files
# and the .tar.gz of build/, the Windows .zip of build-win64/.
source "$(dirname "$0")/common.sh"
cmake -S . -B build -DRHOFAC_WEB_DIR="$PWD/build-web/apps/planner" >/dev/null
cmake -S . -B build-win64 -DRHOFAC_WEB_DIR="$PWD/build-web/apps/planner" >/dev/null
bash tests/packages/check_linux_packages.sh build
bash tests/packages/check_windows_zip.sh build-win64 build/apps/rhofac/rhofac
