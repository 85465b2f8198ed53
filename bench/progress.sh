#!/usr/bin/env bash
# What --progress costs: velmor with and without it, side by side in one
# hyperfine run, on 10^6 random lines and 10^7 queries (velmor-gen), standard
# error to a file, on one thread and on eight.
#
#   bench/progress.sh [--runs N] [--build DIR] [--scratch DIR] [--keep]
#
# Prints hyperfine's table and the ratio of the medians, with over without.
# Needs hyperfine and python3.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

runs=10
build=$bench_root/build/progress
scratch=
keep=0
while (($#)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --scratch) scratch=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) sed -n '7s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2; exit 2 ;;
  esac
done

need_tools hyperfine python3
build_programs "$build"
open_scratch progress
"$gen" random 1000000 10000000 1 >"$scratch/big.in"
describe_machine
for j in 1 8; do
  hyperfine -N -w 1 -r "$runs" --export-json "$scratch/progress-$j.json" \
    "$velmor -j $j --progress -o $scratch/a.out $scratch/big.in" \
    "$velmor -j $j -o $scratch/b.out $scratch/big.in" 2>"$scratch/progress-$j.err"
  python3 - "$scratch/progress-$j.json" "$j" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print(f"-j {sys.argv[2]}: with / without --progress, ratio of medians {r[0]['median'] / r[1]['median']:.3f}")
PY
done
