#!/usr/bin/env bash
# Both fuzz targets, side by side, each for VELMOR_FUZZ_SECONDS (60) on a copy
# of its seed corpus; the seeds, reproducers of earlier findings among them, run
# first. A finding (a crash, a sanitizer report, a wrong answer or message, an
# input that takes over 10 s) fails the check; its input is kept in
# build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${VELMOR_FUZZ_SECONDS:-60}
cmake -S fuzz -B build/fuzz -DCMAKE_CXX_COMPILER=clang++
cmake --build build/fuzz -j "$(nproc)"

# The corpus copies, and the run target's velmor.in and velmor.out written for
# every input: in memory where possible.
scratch=${TMPDIR:-/tmp}
[ -w /dev/shm ] && scratch=/dev/shm
work=$(mktemp -d -p "$scratch")
trap 'rm -rf "$work"' EXIT
mkdir -p build/fuzz/findings
targets=(run tree)
pids=()
for target in "${targets[@]}"; do
  cp -r "fuzz/corpus/$target" "$work/$target"
  TMPDIR=$work build/fuzz/velmor-fuzz-$target -max_total_time="$seconds" -max_len=8192 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/findings/$target-" "$work/$target" >"$work/$target.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz $target: no finding, $(grep -E '^stat::number_of_executed_units' "$work/$target.log")"
  else
    echo "fuzz $target: FINDING"
    tail -n 60 "$work/$target.log"
    failed=1
  fi
done
exit "$failed"
