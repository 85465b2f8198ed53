# Sourced by the package tests: with $cpack and $build set, builds the
# build's Debian packages with CPack into a fresh directory $tmp (removed at
# exit) and sets $arch; fail() counts a failure in $failures. Exits 77
# (skipped) where there is no dpkg-deb to read them.
if ! command -v dpkg-deb >/dev/null; then
  echo "dpkg-deb not found: cannot read a Debian package here"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# cpack makes the build's preinstall target and writes the components'
# install manifests into the build: one at a time (build_lock.sh).
# shellcheck source=tests/install/build_lock.sh
source "$(dirname "${BASH_SOURCE[0]}")/build_lock.sh"
if ! "${build_lock[@]}" "$cpack" --config "$build/CPackConfig.cmake" -B "$tmp" >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log" >&2
  echo "FAIL: cpack --config $build/CPackConfig.cmake -B $tmp" >&2
  exit 1
fi
arch=$(dpkg --print-architecture)
