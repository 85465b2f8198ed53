#!/usr/bin/env bash
# Installs the build into a fresh prefix with the plain `cmake --install`, as
# a user would, and builds, outside the tree, programs against the library
# there: a small one with CMake (find_package(velmor 1.2 CONFIG), the shared
# and the static target) and with pkg-config, each answering the bundled
# example's queries; and the README's C++ example, taken from README.md,
# with its CMakeLists.txt and with its pkg-config command, printing what the
# README says it prints.
#
# usage: install_test.sh CMAKE BUILD_DIR SOURCE_DIR VERSION CXX [FLAGS]
# FLAGS: the build's own compiler flags (a sanitizer's), which a program
# linking its static library needs too.
set -uo pipefail

cmake=$1 build=$2 source=$3 version=$4 cxx=$5 flags=${6:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# shellcheck source=tests/install/build_lock.sh
source "$(dirname "$0")/../install/build_lock.sh"
if ! "${build_lock[@]}" "$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log" >&2
  echo "FAIL: cmake --install $build --prefix $prefix" >&2
  exit 1
fi

# The public header alone of velmor's headers: nothing of the tree.
headers=$(cd "$prefix" && find . -name '*.hpp' | sort)
[[ $headers == "./include/velmor/velmor.hpp" ]] || fail "installed headers other than velmor/velmor.hpp: $headers"
so=$(ls "$prefix"/lib*/libvelmor.so.1 "$prefix"/lib/*/libvelmor.so.1 2>/dev/null | head -1)
[[ -n $so ]] || fail "no libvelmor.so.1 installed"
if [[ -n $so ]] && command -v readelf >/dev/null; then
  soname=$(readelf -d "$so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
  [[ $soname == libvelmor.so.1 ]] || fail "the shared library's SONAME is '$soname', not libvelmor.so.1"
fi

# The package files name their licence.
for f in "$(find "$prefix" -name velmor.pc | head -1)" "$(find "$prefix" -name velmorConfig.cmake | head -1)"; do
  grep -qx '# SPDX-License-Identifier: Apache-2.0' "$f" 2>/dev/null || fail "'$f' does not name its licence"
done

# The program: the example's lines (intercept, slope) and its queries, given
# 1-based and inclusive as velmor.in has them, asked 0-based and half-open.
mkdir "$tmp/app"
cat >"$tmp/app/main.cpp" <<'CPP'
#include <cstdint>
#include <cstdio>
#include <vector>

#include <velmor/velmor.hpp>

static_assert(VELMOR_VERSION_MAJOR == 1);

int main() {
  const std::vector<std::int64_t> intercepts = {5, 0, 7, -3};
  const std::vector<std::int64_t> slopes = {0, 1, -2, 3};
  const velmor::index idx(intercepts, slopes, 2);
  const std::vector<std::int64_t> first = {0, 0, 1, 2, 0};
  const std::vector<std::int64_t> last = {4, 2, 3, 3, 4};
  const std::vector<std::int64_t> x = {0, 5, 3, 4, -11};
  std::vector<std::int64_t> out(x.size());
  idx.minimum(first, last, x, out);
  std::printf("%s", velmor::version());
  for (const std::int64_t v : out) std::printf(" %lld", static_cast<long long>(v));
  std::printf(" %s\n", velmor::to_string(idx.minimum_exact(0, 4, 1)).c_str());
  return 0;
}
CPP
want="$version -3 5 1 -1 -36 0"

cat >"$tmp/app/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(app LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(velmor 1.2 CONFIG REQUIRED)
add_executable(app main.cpp)
target_link_libraries(app PRIVATE velmor::velmor)
add_executable(app_static main.cpp)
target_link_libraries(app_static PRIVATE velmor::velmor_static)
CMAKE
if "$cmake" -S "$tmp/app" -B "$tmp/app/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
     -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror $flags" >"$tmp/app.log" 2>&1 &&
   "$cmake" --build "$tmp/app/build" >>"$tmp/app.log" 2>&1; then
  for program in app app_static; do
    got=$("$tmp/app/build/$program" 2>&1)
    [[ $got == "$want" ]] || fail "$program (CMake) printed '$got', expected '$want'"
  done
  if command -v readelf >/dev/null; then
    readelf -d "$tmp/app/build/app" | grep -q 'NEEDED.*libvelmor.so.1' || fail "app does not load libvelmor.so.1"
    readelf -d "$tmp/app/build/app_static" | grep -q 'NEEDED.*libvelmor' && fail "app_static loads libvelmor"
  fi
else
  cat "$tmp/app.log" >&2
  fail "the program does not build against the installed CMake package"
fi

# A version the package does not have is refused.
sed -i 's/find_package(velmor 1.2 /find_package(velmor 2.0 /' "$tmp/app/CMakeLists.txt"
"$cmake" -S "$tmp/app" -B "$tmp/app/build2" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null 2>&1 &&
  fail "find_package(velmor 2.0) succeeded against $version"

# pkg-config, where it is installed.
if command -v pkg-config >/dev/null; then
  pc=$(dirname "$(find "$prefix" -name velmor.pc | head -1)")
  export PKG_CONFIG_PATH=$pc
  [[ $(pkg-config --modversion velmor) == "$version" ]] || fail "pkg-config --modversion velmor is not $version"
  # shellcheck disable=SC2046
  # shellcheck disable=SC2086
  if "$cxx" -std=c++20 -Wall -Wextra -Wpedantic -Werror $flags "$tmp/app/main.cpp" -o "$tmp/app/app_pc" \
       $(pkg-config --cflags --libs velmor) 2>"$tmp/pc.log"; then
    got=$(LD_LIBRARY_PATH=$(pkg-config --variable=libdir velmor) "$tmp/app/app_pc" 2>&1)
    [[ $got == "$want" ]] || fail "the program (pkg-config) printed '$got', expected '$want'"
  else
    cat "$tmp/pc.log" >&2
    fail "the program does not build with pkg-config's flags"
  fi
else
  echo "pkg-config is not installed: its file is not checked"
fi

# The README's example, as the README shows it.
readme=$source/README.md
# block HEADING FENCE: the lines of the fenced block (FENCE: its opening
# line) that comes first after the README's line HEADING.
block() {
  awk -v heading="$1" -v fence="$2" '
    $0 == heading { seen = 1; next }
    seen && !inside && $0 == fence { inside = 1; next }
    inside && $0 == "```" { exit }
    inside { print }' "$readme"
}
mkdir "$tmp/readme"
# shellcheck disable=SC2016 # the README's lines, backquotes and all
block '`main.cpp`:' '```cpp' >"$tmp/readme/main.cpp"
# shellcheck disable=SC2016
block '`CMakeLists.txt`:' '```cmake' >"$tmp/readme/CMakeLists.txt"
block 'Built and run, the program prints:' '```text' >"$tmp/readme/expected"
for f in main.cpp CMakeLists.txt expected; do
  [[ -s $tmp/readme/$f ]] || fail "no $f in $readme"
done
if "$cmake" -S "$tmp/readme" -B "$tmp/readme/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
     -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror $flags" >"$tmp/readme.log" 2>&1 &&
   "$cmake" --build "$tmp/readme/build" >>"$tmp/readme.log" 2>&1; then
  "$tmp/readme/build/app" >"$tmp/readme/got" 2>&1 || fail "the README's example (CMake) exited $?"
  diff -u "$tmp/readme/expected" "$tmp/readme/got" >&2 || fail "the README's example (CMake) printed other lines"
else
  cat "$tmp/readme.log" >&2
  fail "the README's example does not build with its CMakeLists.txt against the installed package"
fi

# Its pkg-config route under this prefix, outside the loader's path: the
# README's PKG_CONFIG_PATH and run path make it run; without the run path it
# cannot load the library (exit 127).
if command -v pkg-config >/dev/null; then
  pc=$(dirname "$(find "$prefix" -name velmor.pc | head -1)")
  readme_pc_flags=$(PKG_CONFIG_PATH=$pc pkg-config --cflags --libs velmor)
  readme_pc_libdir=$(PKG_CONFIG_PATH=$pc pkg-config --variable=libdir velmor)
  # shellcheck disable=SC2086 # the flags are words
  if ! (cd "$tmp/readme" &&
        "$cxx" -std=c++20 $flags main.cpp $readme_pc_flags -Wl,-rpath,"$readme_pc_libdir" -o app_pc &&
        "$cxx" -std=c++20 $flags main.cpp $readme_pc_flags -o app_norpath) 2>"$tmp/readme_pc.log"; then
    cat "$tmp/readme_pc.log" >&2
    fail "the README's example does not build with pkg-config"
  fi
  if [[ -x $tmp/readme/app_pc ]]; then
    (unset LD_LIBRARY_PATH; "$tmp/readme/app_pc") >"$tmp/readme/got_pc" 2>&1 ||
      fail "the README's example (pkg-config, run path) exited $?: $(cat "$tmp/readme/got_pc")"
    diff -u "$tmp/readme/expected" "$tmp/readme/got_pc" >&2 || fail "the README's example (pkg-config) printed other lines"
  fi
  if [[ -x $tmp/readme/app_norpath ]]; then
    (unset LD_LIBRARY_PATH; "$tmp/readme/app_norpath") >/dev/null 2>&1
    status=$?
    [[ $status -eq 127 ]] || fail "without a run path the pkg-config program exited $status, where the README says 127"
  fi
fi

[[ $failures -eq 0 ]] || exit 1
echo "the library installs with the rest and links from CMake and pkg-config; the README's example prints what it says"
