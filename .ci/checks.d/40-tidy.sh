#!/usr/bin/env bash
# clang-tidy over src/ with the checks of .clang-tidy; any warning fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
tidy=$(command -v run-clang-tidy-14 || command -v run-clang-tidy)
# Configuring is enough: the compile commands are all clang-tidy needs.
cmake -S . -B build/tidy -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_BUILD_TYPE=Debug \
  -DVELMOR_TESTS=OFF -DVELMOR_BENCH=OFF >/dev/null
# Every file reports the count of warnings it suppressed (those outside src/): dropped.
"$tidy" -p build/tidy -quiet -j "$(nproc)" "$PWD/src/" 2> >(grep -v ' warnings generated\.$' >&2)
