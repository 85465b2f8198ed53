#!/usr/bin/env bash
# Reads the Debian packages that CPack built (ctest's install.packages,
# make_packages.sh) with dpkg-deb: velmor's, the program and the manual page
# under /usr, owned by root, and control fields that dpkg accepts; every
# package's machine-readable copyright (Apache-2.0) and native changelog.
#
# usage: package_test.sh PACKAGES_DIR BUILD_DIR VERSION
# Exits 77 (skipped) where there is no dpkg-deb.
set -uo pipefail

packages_dir=$1 build=$2 version=$3
# shellcheck source=tests/install/packages.sh
source "$(dirname "$0")/packages.sh"
deb=$tmp/velmor_${version}_${arch}.deb
if [[ ! -f $deb ]]; then
  cat "$tmp/cpack.log" >&2
  echo "FAIL: no $deb; cpack wrote: $(cd "$tmp" && ls ./*.deb 2>/dev/null)" >&2
  exit 1
fi

# The files, with their modes and owners.
dpkg-deb -c "$deb" >"$tmp/contents" || fail "dpkg-deb -c cannot read $deb"
grep -Eq '^-rwxr-xr-x root/root .* \./usr/bin/velmor$' "$tmp/contents" ||
  fail "no ./usr/bin/velmor, mode 0755 and owned by root, in the package"
grep -Eq '^-rw-r--r-- root/root .* \./usr/share/man/man1/velmor\.1(\.gz)?$' "$tmp/contents" ||
  fail "no ./usr/share/man/man1/velmor.1[.gz], mode 0644 and owned by root, in the package"
grep -Eq '^-rw-r--r-- root/root .* \./usr/share/bash-completion/completions/velmor$' "$tmp/contents" ||
  fail "no ./usr/share/bash-completion/completions/velmor, mode 0644 and owned by root, in the package"
files=$(grep -c '^-' "$tmp/contents")
[[ $files -eq 5 ]] ||
  fail "the package holds $files files, expected the program, its page and its completion, its copyright and changelog"
modes='^(drwxr-xr-x|-rwxr-xr-x|-rw-r--r--) '
if grep -Ev "$modes" "$tmp/contents" | grep -q .; then
  fail "entries with unexpected modes in the package:"
  grep -Ev "$modes" "$tmp/contents" >&2
fi
if grep -v ' root/root ' "$tmp/contents" | grep -q .; then
  fail "entries not owned by root/root in the package"
fi
cat "$tmp/contents"

# The control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == velmor ]] || fail "Package is '$(field Package)'"
[[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)', expected '$version'"
[[ $(field Architecture) == "$arch" ]] || fail "Architecture is '$(field Architecture)', expected '$arch'"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^\>]+@[^\>]+\>$ ]] || fail "Maintainer '$(field Maintainer)' is not 'Name <address>'"
[[ -n $(field Description) ]] || fail "no Description"
# Where dpkg-shlibdeps is, the Depends field is worked out from the binary.
if command -v dpkg-shlibdeps >/dev/null && command -v file >/dev/null; then
  [[ $(field Depends) == *libc6* ]] || fail "Depends is '$(field Depends)', expected libc6 among them"
  # A velmor built with oneTBB needs its runtime, and no OpenMP's.
  if ldd "$build/velmor" 2>/dev/null | grep -q 'libtbb\.so'; then
    [[ $(field Depends) == *libtbb12* ]] || fail "Depends is '$(field Depends)', expected libtbb12 among them"
  fi
  [[ $(field Depends) != *libgomp* ]] || fail "Depends is '$(field Depends)': velmor does not use OpenMP"
  # MPI is velmor-mpi's, in a package of its own.
  [[ $(field Depends) != *libopenmpi* ]] || fail "Depends is '$(field Depends)': velmor does not use MPI"
fi

# Every package's copyright and changelog, in its own /usr/share/doc.
for each in "$tmp"/*.deb; do
  package=$(dpkg-deb -f "$each" Package)
  doc=./usr/share/doc/$package
  copyright=$(dpkg-deb --fsys-tarfile "$each" | tar -xOf - "$doc/copyright" 2>/dev/null)
  [[ $(head -n 1 <<<"$copyright") == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
    fail "$package: no machine-readable $doc/copyright"
  grep -qx 'License: Apache-2.0' <<<"$copyright" || fail "$package: $doc/copyright does not name Apache-2.0"
  changelog=$(dpkg-deb --fsys-tarfile "$each" | tar -xOf - "$doc/changelog.gz" 2>/dev/null | gzip -dc 2>/dev/null)
  [[ $(head -n 1 <<<"$changelog") == "velmor ($version) "* ]] ||
    fail "$package: $doc/changelog.gz does not begin with velmor ($version): '$(head -n 1 <<<"$changelog")'"
done

# The stripped program from the package still answers a query.
dpkg-deb -x "$deb" "$tmp/root" || fail "dpkg-deb -x cannot unpack $deb"
mkdir "$tmp/work"
printf '2\n5 0\n0 1\n1\n1 2 9\n' >"$tmp/work/velmor.in"
(cd "$tmp/work" && "$tmp/root/usr/bin/velmor") || fail "the packaged velmor failed"
[[ $(cat "$tmp/work/velmor.out" 2>/dev/null) == 5 ]] || fail "the packaged velmor answered '$(cat "$tmp/work/velmor.out" 2>/dev/null)', expected 5"

if [[ $failures -gt 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "built $(basename "$deb"): bin/velmor and the manual page under /usr"
