#!/usr/bin/env bash
# The setup of the package tests (ctest's fixture velmor_packages): builds
# the build's Debian packages with CPack, once, into PACKAGES_DIR (made
# afresh), for install.deb, install.lintian and install.library_deb to read
# (packages.sh). Where there is no dpkg-deb to read them, builds nothing and
# says so: those tests then skip, saying why.
#
# usage: make_packages.sh CPACK BUILD_DIR PACKAGES_DIR
set -uo pipefail

cpack=$1 build=$2 packages_dir=$3
rm -rf "$packages_dir"
mkdir -p "$packages_dir" || exit 1
if ! command -v dpkg-deb >/dev/null; then
  echo "dpkg-deb not found: no packages built, the package tests skip"
  exit 0
fi
# cpack makes the build's preinstall target and writes the components'
# install manifests into the build: one at a time (build_lock.sh).
# shellcheck source=tests/install/build_lock.sh
source "$(dirname "$0")/build_lock.sh"
if ! "${build_lock[@]}" "$cpack" --config "$build/CPackConfig.cmake" -B "$packages_dir" >"$packages_dir/cpack.log" 2>&1; then
  cat "$packages_dir/cpack.log" >&2
  echo "FAIL: cpack --config $build/CPackConfig.cmake -B $packages_dir" >&2
  exit 1
fi
echo "cpack wrote: $(cd "$packages_dir" && ls ./*.deb 2>/dev/null | tr '\n' ' ')"
