#!/usr/bin/env bash
# Runs lintian, Debian's own checker, on all the Debian packages that CPack
# built (ctest's install.packages, make_packages.sh): no error and no
# warning (its informational and pedantic tags are not asked for). Exits 77
# (skipped), saying why, where lintian or dpkg-deb is missing.
#
# usage: lintian_test.sh PACKAGES_DIR VERSION
set -uo pipefail

packages_dir=$1 version=$2
if ! command -v lintian >/dev/null; then
  echo "skipped: lintian not found, the packages are not checked by it (Debian: apt-get install lintian)"
  exit 77
fi
# shellcheck source=tests/install/packages.sh
source "$(dirname "$0")/packages.sh"

debs=("$tmp"/*_"$version"_"$arch".deb)
if [[ ! -f ${debs[0]} ]]; then
  cat "$tmp/cpack.log" >&2
  echo "FAIL: cpack wrote no package of $version" >&2
  exit 1
fi
# Errors and warnings only, every one shown; lintian's own notes (running
# as root) go to standard error, which is kept apart.
lintian --fail-on error,warning --tag-display-limit 0 "${debs[@]}" \
  >"$tmp/lintian.out" 2>"$tmp/lintian.err"
status=$?
if [[ $status -ne 0 || -s $tmp/lintian.out ]]; then
  cat "$tmp/lintian.out" "$tmp/lintian.err" >&2
  fail "lintian exited $status on ${debs[*]##*/}"
fi
[[ $failures -eq 0 ]] || exit 1
echo "lintian: no error, no warning on ${debs[*]##*/}"
