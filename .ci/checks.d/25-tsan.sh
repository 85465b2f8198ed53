#!/usr/bin/env bash
# The tests that run threads, built with ThreadSanitizer (clang++, whose OpenMP
# runtime tells the sanitizer about its own synchronisation through the archer
# tool). A report ends the process with status 86.
set -euo pipefail
cd "$(dirname "$0")/../.."
archer=$(find /usr/lib/llvm-*/lib -name libarcher.so 2>/dev/null | sort -V | tail -n 1)
[ -f "$archer" ] || { echo "no libarcher.so: install libomp-dev (Debian)" >&2; exit 1; }
export OMP_TOOL_LIBRARIES=$archer
export TSAN_OPTIONS="halt_on_error=1:exitcode=86:ignore_noninstrumented_modules=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
cmake --preset tsan
cmake --build --preset tsan -j "$(nproc)"
ctest --preset tsan -j "$(nproc)" -R 'threaded'
