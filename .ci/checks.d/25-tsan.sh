#!/usr/bin/env bash
# The tests that run threads, built with ThreadSanitizer (clang++) against a
# oneTBB built with ThreadSanitizer too, as oneTBB's build offers
# (TBB_SANITIZE=thread), from the source of the Debian package that the
# program uses. A report ends the process with status 86; a filter that
# selects no test fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
tbb=$root/build/tbb-tsan
if [ ! -f "$tbb/lib/cmake/TBB/TBBConfig.cmake" ]; then
  src=$root/build/tbb-src
  rm -rf "$src"
  mkdir -p "$src"
  (cd "$src" && apt-get source --download-only onetbb >/dev/null && dpkg-source -x onetbb_*.dsc tbb >/dev/null) ||
    { echo "cannot get the source of Debian's onetbb (deb-src lines: see .ci/setup.d/40-tbb.sh)" >&2; exit 1; }
  cmake -S "$src/tbb" -B "$src/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_COMPILER=clang -DTBB_TEST=OFF -DTBB_STRICT=OFF -DTBBMALLOC_BUILD=OFF -DTBB_SANITIZE=thread \
    -DCMAKE_INSTALL_PREFIX="$tbb" >/dev/null
  cmake --build "$src/build" -j "$(nproc)" >/dev/null
  cmake --install "$src/build" >/dev/null
fi
export TSAN_OPTIONS="halt_on_error=1:exitcode=86${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
cmake --preset tsan
cmake --build --preset tsan -j "$(nproc)"
ctest --preset tsan -j "$(nproc)" --no-tests=error -R 'threaded|team|overlap|window'
