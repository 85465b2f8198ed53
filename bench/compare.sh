#!/usr/bin/env bash
# Times velmor against velmor-baseline on the generated workloads.
#
#   bench/compare.sh [--runs N] [--warmup N] [--n N] [--q Q] [--seed S]
#                    [--threads N] [--build DIR] [--scratch DIR] [--keep]
#                    [WORKLOAD ...]
#
# Builds both programs in Release (default build/compare), writes each workload
# with velmor-gen into a scratch directory, checks once that the two programs
# write the same velmor.out (and fails if not), then times them with hyperfine
# in one run per workload and checks their outputs again. Prints a Markdown
# table on standard output: the median wall time of each, velmor's median over
# the baseline's from that same hyperfine run, and each one's peak memory.
#
# Peak memory is the maximum resident set size that GNU time reports (%M, KiB)
# for one run of each program. Workloads: random envelope short whole equal
# (all by default). --threads N runs `velmor -j N` (the baseline has one
# thread). Needs hyperfine, GNU time and python3.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

runs=10
warmup=1
n=100000
q=1000000
seed=1
threads=
build=$bench_root/build/compare
scratch=
keep=0
workloads=()

usage() {
  sed -n '4,5s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2
  exit 2
}

while (($#)); do
  case $1 in
    --runs) runs=${2:?}; shift 2 ;;
    --warmup) warmup=${2:?}; shift 2 ;;
    --n) n=${2:?}; shift 2 ;;
    --q) q=${2:?}; shift 2 ;;
    --seed) seed=${2:?}; shift 2 ;;
    --threads) threads=${2:?}; shift 2 ;;
    --build) build=${2:?}; shift 2 ;;
    --scratch) scratch=${2:?}; shift 2 ;;
    --keep) keep=1; shift ;;
    -h | --help) usage ;;
    -*) echo "unknown option $1" >&2; usage ;;
    random | envelope | short | whole | equal) workloads+=("$1"); shift ;;
    *) echo "unknown workload $1" >&2; usage ;;
  esac
done
((${#workloads[@]})) || workloads=(random envelope short whole equal)
for v in "$runs" "$warmup" "$n" "$q" "$seed" ${threads:+"$threads"}; do
  [[ $v =~ ^[0-9]+$ ]] || die "not a whole number: $v"
done
((runs >= 2)) || die "--runs must be at least 2"
((n >= 1)) || die "--n must be at least 1"
# The baseline keeps its lines in a fixed array of 100,010.
((n <= 100010)) || die "the baseline holds at most 100010 lines (--n $n)"

need_tools hyperfine /usr/bin/time python3 cmp
build_programs "$build"
# Read now: the tree may change while the runs go on.
machine=$(describe_machine)

open_scratch compare

# One workload's velmor.in, at most 42 bytes a line and 36 a query, plus the
# two outputs of at most 21 bytes an answer.
need_space "$scratch" $(((n * 42 + q * 36) + 2 * q * 21 + (64 << 20)))

rows=$scratch/rows.tsv
: >"$rows"
for w in "${workloads[@]}"; do
  dir=$scratch/$w
  mkdir -p "$dir"
  echo "== $w: n = $n, q = $q, seed $seed" >&2
  "$gen" "$w" "$n" "$q" "$seed" >"$dir/velmor.in"
  mkrun "$dir"

  # The first run of each is the check and the memory measurement.
  rss_v=$(peak_rss "$dir/velmor" "$velmor" ${threads:+-j "$threads"})
  rss_b=$(peak_rss "$dir/baseline" "$baseline")
  cmp "$dir/velmor/velmor.out" "$dir/baseline/velmor.out" >&2 ||
    die "$w: velmor.out of velmor and of the baseline differ ($( ((keep)) && echo "both in $dir" || echo "--keep keeps them"))"

  hyperfine -N --style basic --warmup "$warmup" --runs "$runs" --export-json "$dir/times.json" \
    -n velmor "env -C $(printf %q "$dir/velmor") $(printf %q "$velmor")${threads:+ -j $threads}" \
    -n baseline "env -C $(printf %q "$dir/baseline") $(printf %q "$baseline")" >&2

  cmp "$dir/velmor/velmor.out" "$dir/baseline/velmor.out" >&2 ||
    die "$w: velmor.out differs after the timed runs"
  python3 - "$dir/times.json" "$w" "$rss_v" "$rss_b" >>"$rows" <<'PY'
import json, statistics, sys
results = {r["command"]: r["times"] for r in json.load(open(sys.argv[1]))["results"]}
v = statistics.median(results["velmor"])
b = statistics.median(results["baseline"])
print("\t".join([sys.argv[2], f"{v:.4f}", f"{b:.4f}", f"{v / b:.3f}", f"{b / v:.1f}",
                 f"{int(sys.argv[3]) / 1024:.1f}", f"{int(sys.argv[4]) / 1024:.1f}"]))
PY
  rm -f "$dir"/velmor.in "$dir"/*/velmor.in "$dir"/*/velmor.out
done

echo
echo "$(date -u '+%Y-%m-%d %H:%M UTC'); $machine"
echo "n = $n lines, q = $q queries, seed $seed${threads:+, velmor -j $threads}; hyperfine: $warmup warm-up, $runs runs each;"
echo "peak memory: maximum resident set size from GNU time (%M)."
echo
echo "| workload | velmor median (s) | baseline median (s) | velmor / baseline | speed-up | velmor peak RSS (MiB) | baseline peak RSS (MiB) |"
echo "|---|---:|---:|---:|---:|---:|---:|"
while IFS=$'\t' read -r w v b r s mv mb; do
  echo "| $w | $v | $b | $r | ${s}× | $mv | $mb |"
done <"$rows"
