#!/usr/bin/env bash
# Checks the library's Debian packages, which CPack built (ctest's
# install.packages, tests/install/make_packages.sh), from the outside:
# libvelmor1 holds the shared library alone (and its shlibs), libvelmor-dev
# the header, the static library and the package files and depends on
# libvelmor1 of its version, python3-velmor the module, which carries its
# engine; unpacked together, a CMake program builds against them; unpacked
# alone, the module imports and answers.
# Exits 77 (skipped) where there is no dpkg-deb.
#
# usage: package_test.sh PACKAGES_DIR CMAKE BUILD_DIR VERSION python|no-python LIBDIR [FLAGS]
# LIBDIR: the build's CMAKE_INSTALL_LIBDIR (Debian's multiarch directory,
# unless configured otherwise). FLAGS: the build's own compiler flags (a
# sanitizer's), for the program.
set -uo pipefail

packages_dir=$1 cmake=$2 build=$3 version=$4 python=$5 libdir=usr/$6 flags=${7:-}
# shellcheck source=tests/install/packages.sh
source "$(dirname "$0")/../install/packages.sh"

# package: the files it holds (no directories, nor its copyright and
# changelog, which tests/install/package_test.sh checks), one a line, sorted.
files() {
  dpkg-deb -c "$tmp/${1}_${version}_${arch}.deb" | awk '{print $6}' | grep -v '/$' | sed 's|^\./||' |
    grep -v "^usr/share/doc/$1/" | sort
}

packages=(libvelmor1 libvelmor-dev)
[[ $python == python ]] && packages+=(python3-velmor)
for p in "${packages[@]}"; do
  deb=$tmp/${p}_${version}_${arch}.deb
  if [[ ! -f $deb ]]; then
    fail "no $(basename "$deb"); cpack wrote: $(cd "$tmp" && ls ./*.deb 2>/dev/null)"
    continue
  fi
  [[ $p == python3-velmor ]] || dpkg-deb -x "$deb" "$tmp/root" || fail "dpkg-deb -x cannot unpack $deb"
done
[[ $failures -eq 0 ]] || exit 1

[[ $(files libvelmor1 | tr '\n' ' ') == "$libdir/libvelmor.so.1 $libdir/libvelmor.so.$version " ]] ||
  fail "libvelmor1 holds: $(files libvelmor1 | tr '\n' ' ')"
shlibs=$(dpkg-deb --ctrl-tarfile "$tmp/libvelmor1_${version}_${arch}.deb" | tar -xOf - ./shlibs 2>/dev/null)
# Where CPack can read the library (file and readelf), its shlibs file.
if command -v file >/dev/null && command -v readelf >/dev/null; then
  [[ $shlibs == "libvelmor 1 libvelmor1 (>= $version)" ]] || fail "libvelmor1's shlibs is '$shlibs'"
fi
files libvelmor-dev >"$tmp/dev"
for f in usr/include/velmor/velmor.hpp "$libdir/libvelmor.a" "$libdir/libvelmor.so" "$libdir/pkgconfig/velmor.pc" \
         "$libdir/cmake/velmor/velmorConfig.cmake" "$libdir/cmake/velmor/velmorConfigVersion.cmake"; do
  grep -qx "$f" "$tmp/dev" || fail "libvelmor-dev lacks $f"
done
grep -v '^usr/include/velmor/velmor.hpp$' "$tmp/dev" | grep -q '\.hpp$' && fail "libvelmor-dev holds headers besides velmor.hpp"
dev_depends=$(dpkg-deb -f "$tmp/libvelmor-dev_${version}_${arch}.deb" Depends)
[[ $dev_depends == *"libvelmor1 (= $version)"* ]] || fail "libvelmor-dev's Depends is '$dev_depends'"

# A program built against the unpacked packages, linked with the shared library.
mkdir "$tmp/app"
cat >"$tmp/app/main.cpp" <<'CPP'
#include <cstdio>
#include <vector>
#include <velmor/velmor.hpp>
int main() {
  const velmor::index idx(std::vector<std::int64_t>{5, 0, 7, -3}, std::vector<std::int64_t>{0, 1, -2, 3});
  std::printf("%s %lld\n", velmor::version(), static_cast<long long>(idx.minimum(0, 4, -11)));
}
CPP
cat >"$tmp/app/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(app LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(velmor 1.2 CONFIG REQUIRED)
add_executable(app main.cpp)
target_link_libraries(app PRIVATE velmor::velmor)
CMAKE
if "$cmake" -S "$tmp/app" -B "$tmp/app/build" -DCMAKE_PREFIX_PATH="$tmp/root/usr" \
     -DCMAKE_CXX_FLAGS="$flags" >"$tmp/app.log" 2>&1 &&
   "$cmake" --build "$tmp/app/build" >>"$tmp/app.log" 2>&1; then
  got=$("$tmp/app/build/app" 2>&1)
  [[ $got == "$version -36" ]] || fail "the program printed '$got', expected '$version -36'"
else
  cat "$tmp/app.log" >&2
  fail "a program does not build against libvelmor-dev's files"
fi

# The module, unpacked alone: it needs no libvelmor1, only what the system
# has (oneTBB's runtime among them, which its Depends name).
if [[ $python == python ]]; then
  depends=$(dpkg-deb -f "$tmp/python3-velmor_${version}_${arch}.deb" Depends)
  [[ $depends == *python3-numpy* && $depends != *libvelmor* ]] || fail "python3-velmor's Depends is '$depends'"
  if command -v dpkg-shlibdeps >/dev/null && command -v file >/dev/null && [[ $(ldd "$build"/python/velmor/_velmor.* 2>/dev/null) == *libtbb* ]]; then
    [[ $depends == *libtbb12* ]] || fail "python3-velmor's Depends is '$depends', expected libtbb12 among them"
  fi
  dpkg-deb -x "$tmp/python3-velmor_${version}_${arch}.deb" "$tmp/python-root" || fail "dpkg-deb -x cannot unpack python3-velmor"
  got=$(cd "$tmp" && PYTHONPATH=$tmp/python-root/usr/lib/python3/dist-packages /usr/bin/python3 -c '
import velmor
print(velmor.__version__, velmor.__file__.startswith("'"$tmp/python-root"'"), velmor.Index([5, 0, 7, -3], [0, 1, -2, 3]).minimum(0, 4, -11))' 2>&1)
  [[ $got == "$version True -36" ]] || fail "the unpacked module printed '$got', expected '$version True -36'"
fi

[[ $failures -eq 0 ]] || exit 1
echo "built ${packages[*]} $version"
