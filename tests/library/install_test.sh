#!/usr/bin/env bash
# Installs the library's components into a fresh prefix and builds, outside
# the tree, a small program against them as a user would: with CMake
# (find_package(velmor 1.2 CONFIG), the shared and the static target) and with
# pkg-config; each answers the bundled example's queries.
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

for component in lib dev; do
  if ! "$cmake" --install "$build" --prefix "$prefix" --component "$component" >"$tmp/install.log" 2>&1; then
    cat "$tmp/install.log" >&2
    echo "FAIL: cmake --install $build --prefix $prefix --component $component" >&2
    exit 1
  fi
done

# The public header alone of velmor's headers: nothing of the tree.
headers=$(cd "$prefix" && find . -name '*.hpp' | sort)
[[ $headers == "./include/velmor/velmor.hpp" ]] || fail "installed headers other than velmor/velmor.hpp: $headers"
so=$(ls "$prefix"/lib*/libvelmor.so.1 "$prefix"/lib/*/libvelmor.so.1 2>/dev/null | head -1)
[[ -n $so ]] || fail "no libvelmor.so.1 installed"
if [[ -n $so ]] && command -v readelf >/dev/null; then
  soname=$(readelf -d "$so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
  [[ $soname == libvelmor.so.1 ]] || fail "the shared library's SONAME is '$soname', not libvelmor.so.1"
fi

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

[[ $failures -eq 0 ]] || exit 1
echo "the library installs and links from CMake and pkg-config"
