#!/usr/bin/env bash
# How velmor's time falls with the threads it is given.
#
#   bench/threads.sh [--threads "N ..."] [--runs N] [--seed S] [--big]
#                    [--out DIR] [--build DIR] [--scratch DIR] [--keep]
#
# For each case (random lines of velmor-gen at 10^3 x 10^3, 10^4 x 10^5,
# 10^5 x 10^6 and 10^6 x 10^7 lines x queries, every other workload at
# 10^5 x 10^6; with --big also 10^7 random lines with 10^8 queries, a 2.5 GB
# velmor.in) runs `velmor -j N` for every N of --threads (default
# "1 2 4 8 0", 0 meaning one thread per processor the process may run on),
# all in one hyperfine run per case, so that the speed-ups over -j 1 are
# ratios of medians measured side by side. Every N must write the same
# velmor.out as -j 1 (checked once before the timed runs). Processor time is
# hyperfine's mean user + system time; peak memory GNU time's maximum
# resident set size (%M) of one run each.
#
# Writes DIR/threads.csv (every measurement) and DIR/threads.png (speed-up
# against N, gnuplot), and the table into DIR/performance.md between the
# lines `<!-- threads table -->` and `<!-- end of threads table -->`, DIR
# being docs/ by default. Needs hyperfine, GNU time, python3 and gnuplot.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

threads="1 2 4 8 0"
runs=5
seed=1
big=0
out=$bench_root/docs
build=$bench_root/build/threads
scratch=
keep=0
command_line="bench/threads.sh${*:+ $*}"

usage() {
  sed -n '4,5s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2
  exit 2
}

while (($#)); do
  case $1 in
    --threads) threads=${2:?}; shift 2 ;;
    --runs) runs=${2:?}; shift 2 ;;
    --seed) seed=${2:?}; shift 2 ;;
    --big) big=1; shift ;;
    --out) out=${2:?}; shift 2 ;;
    --build) build=${2:?}; shift 2 ;;
    --scratch) scratch=${2:?}; shift 2 ;;
    --keep) keep=1; shift ;;
    -h | --help) usage ;;
    *) echo "unknown argument $1" >&2; usage ;;
  esac
done
for v in $threads "$runs" "$seed"; do
  [[ $v =~ ^[0-9]+$ ]] || die "not a whole number: $v"
done
((runs >= 2)) || die "--runs must be at least 2"
[[ " $threads " == *" 1 "* ]] || die "--threads must hold 1, the reference"

need_tools hyperfine /usr/bin/time python3 gnuplot cmp
build_programs "$build"
# Read now: the tree may change while the runs go on.
machine=$(describe_machine)
mkdir -p "$out"
open_scratch threads

cases=("random 1000 1000" "random 10000 100000" "random 100000 1000000" "random 1000000 10000000"
       "envelope 100000 1000000" "short 100000 1000000" "whole 100000 1000000" "equal 100000 1000000")
((big)) && cases+=("random 10000000 100000000")

raw=$scratch/raw.tsv
printf 'workload\tn\tq\tthreads\tmedian_s\tspeedup\tcpu_s\tcpu_ratio\tpeak_rss_kib\n' >"$raw"
for c in "${cases[@]}"; do
  read -r w n q <<<"$c"
  dir=$scratch/$w-$n-$q
  mkdir -p "$dir"
  need_space "$scratch" $(((n * 42 + q * 36) + 2 * q * 21 + (64 << 20)))
  echo "== $w: n = $n, q = $q, seed $seed" >&2
  "$gen" "$w" "$n" "$q" "$seed" >"$dir/velmor.in"
  names=()
  cmds=()
  declare -A rss=()
  for t in $threads; do
    mkdir -p "$dir/j$t"
    ln -f "$dir/velmor.in" "$dir/j$t/velmor.in" 2>/dev/null || cp "$dir/velmor.in" "$dir/j$t/velmor.in"
    rss[$t]=$(peak_rss "$dir/j$t" "$velmor" -j "$t")
    names+=(-n "j$t")
    cmds+=("env -C $(printf %q "$dir/j$t") $(printf %q "$velmor") -j $t")
  done
  for t in $threads; do
    cmp "$dir/j1/velmor.out" "$dir/j$t/velmor.out" >&2 || die "$w: velmor.out of -j $t differs from -j 1"
  done
  args=()
  for i in "${!cmds[@]}"; do args+=("${names[2 * i]}" "${names[2 * i + 1]}" "${cmds[$i]}"); done
  hyperfine -N --style basic --warmup 1 --runs "$runs" --export-json "$dir/times.json" "${args[@]}" >&2
  rss_list=""
  for t in $threads; do rss_list+="$t=${rss[$t]} "; done
  python3 - "$dir/times.json" "$w" "$n" "$q" "$rss_list" >>"$raw" <<'PY'
import json, statistics, sys
runs = json.load(open(sys.argv[1]))["results"]
results = {r["command"]: statistics.median(r["times"]) for r in runs}
cpu = {r["command"]: r["user"] + r["system"] for r in runs}
rss = dict(item.split("=") for item in sys.argv[5].split())
one = results["j1"]
for name, median in results.items():
    t = name[1:]
    print("\t".join([sys.argv[2], sys.argv[3], sys.argv[4], t, f"{median:.4f}", f"{one / median:.2f}",
                     f"{cpu[name]:.4f}", f"{cpu[name] / cpu['j1']:.2f}", rss[t]]))
PY
  unset rss
  rm -rf "$dir"
done

cp "$raw" "$out/threads.csv"
sed -i 's/\t/,/g' "$out/threads.csv"
table=$scratch/table.md
{
  echo "Written by \`$command_line\`, $(date -u '+%Y-%m-%d %H:%M UTC'), on $machine."
  echo "Median wall time of $runs runs after a warm-up, all thread counts of a case in one hyperfine run;"
  echo "speed-up: the median of -j 1 over that of -j N; processor time: hyperfine's mean user + system"
  echo "time, and its ratio to -j 1's; peak memory: GNU time's maximum resident set size."
  echo "-j 0 is one thread per processor the process may run on ($(nproc) here)."
  echo
  echo "| workload | n | q | -j | median (s) | speed-up | processor (s) | processor / -j 1 | peak RSS (MiB) |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
  tail -n +2 "$raw" | while IFS=$'\t' read -r w n q t m s c cr r; do
    echo "| $w | $n | $q | $t | $m | ${s}× | $c | ${cr}× | $(awk -v k="$r" 'BEGIN { printf "%.1f", k / 1024 }') |"
  done
} >"$table"
doc=$out/performance.md
if [[ -f $doc ]] && grep -q '^<!-- threads table -->$' "$doc" && grep -q '^<!-- end of threads table -->$' "$doc"; then
  python3 - "$doc" "$table" <<'PY'
import sys
doc, table = sys.argv[1], open(sys.argv[2]).read()
text = open(doc).read()
head, rest = text.split("<!-- threads table -->\n", 1)
_, tail = rest.split("<!-- end of threads table -->\n", 1)
open(doc, "w").write(head + "<!-- threads table -->\n" + table + "<!-- end of threads table -->\n" + tail)
PY
else
  echo "no threads table markers in $doc: the table is printed below only" >&2
fi

# Speed-up against the thread count, one line a case; -j 0 plotted at nproc.
plot=$scratch/plot.tsv
tail -n +2 "$raw" | awk -F'\t' -v all="$(nproc)" '{ t = $4 == 0 ? all : $4; print $1 "-" $2 "-" $3 "\t" t "\t" $6 }' | sort -k1,1 -k2,2n >"$plot"
gnuplot <<GP
set terminal pngcairo size 900,600
set output "$out/threads.png"
set xlabel "threads (-j)"
set ylabel "speed-up over -j 1"
set key left top
set grid
plot for [c in "$(cut -f1 "$plot" | sort -u | tr '\n' ' ')"] "< grep '^".c."\t' $plot" using 2:3 with linespoints title c, x title "ideal" with lines dashtype 2
GP
echo "wrote $out/threads.csv, $out/threads.png and the table in $doc" >&2
cat "$table"
