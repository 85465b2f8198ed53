# Sourced by the package tests: with $packages_dir set (where the fixture
# install.packages built the build's Debian packages, make_packages.sh),
# copies them into a fresh directory $tmp (removed at exit) and sets $arch;
# fail() counts a failure in $failures. Exits 77 (skipped) where there is no
# dpkg-deb to read them.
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

# The packages the fixture built (make_packages.sh), each test's own copy.
if ! compgen -G "$packages_dir/*.deb" >/dev/null || ! cp "$packages_dir"/*.deb "$packages_dir/cpack.log" "$tmp"/; then
  cat "$packages_dir/cpack.log" >&2
  echo "FAIL: no packages in $packages_dir (ctest's install.packages builds them)" >&2
  exit 1
fi
arch=$(dpkg --print-architecture)
