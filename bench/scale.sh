#!/usr/bin/env bash
# How the cost of velmor and of velmor-baseline grows with the work.
#
#   bench/scale.sh [--n-list "N ..."] [--q-list "Q ..."] [--qa Q] [--nb N]
#                  [--budget S] [--seed S] [--out DIR] [--build DIR]
#                  [--scratch DIR] [--keep]
#
# Two sweeps over the random workload of velmor-gen:
#   lines:   n in --n-list (10^3 ... 10^7), each with q = --qa (10^6) and with
#            q = 0, giving the time per line (the run with no queries over n)
#            and per query (what the queries add, over q);
#   queries: n = --nb (10^5), q in --q-list (10^3 ... 10^8), giving the time
#            per query;
# and, for velmor's peak memory alone, the envelope workload (every line on
# the hull of every node above it) with q = 0 at each n of --n-list, one run
# each.
#
# Each point is timed with hyperfine (the median of 3 to 10 runs, after one
# untimed run that also measures peak memory with GNU time, and one warm-up
# for runs under a second). The baseline runs
# only where n <= 100010 (its fixed arrays) and where its time, foreseen from
# its last point, is under --budget seconds (30); other points are marked not
# run. Where both run, their velmor.out must be identical.
#
# Writes DIR/scale.csv (every measurement), DIR/scale.md (the tables) and
# DIR/scale.png (log-log plot, gnuplot), DIR being docs/ by default. Inputs are
# generated one at a time into the scratch directory and deleted after use;
# 10^8 queries take about 2 GB there. Needs hyperfine, GNU time, python3 and
# gnuplot.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

n_list="1000 10000 100000 1000000 10000000"
q_list="1000 10000 100000 1000000 10000000 100000000"
qa=1000000
nb=100000
budget=30
seed=1
out=$bench_root/docs
build=$bench_root/build/scale
scratch=
keep=0
# Seconds of timed runs aimed at for each program and point, within 3 to 10 runs.
target=10
command_line="bench/scale.sh${*:+ $*}"

usage() {
  sed -n '4,6s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2
  exit 2
}

while (($#)); do
  case $1 in
    --n-list) n_list=${2:?}; shift 2 ;;
    --q-list) q_list=${2:?}; shift 2 ;;
    --qa) qa=${2:?}; shift 2 ;;
    --nb) nb=${2:?}; shift 2 ;;
    --budget) budget=${2:?}; shift 2 ;;
    --seed) seed=${2:?}; shift 2 ;;
    --out) out=${2:?}; shift 2 ;;
    --build) build=${2:?}; shift 2 ;;
    --scratch) scratch=${2:?}; shift 2 ;;
    --keep) keep=1; shift ;;
    -h | --help) usage ;;
    *) echo "unknown argument $1" >&2; usage ;;
  esac
done
for v in $n_list $q_list "$qa" "$nb" "$budget" "$seed"; do
  [[ $v =~ ^[0-9]+$ ]] || die "not a whole number: $v"
done

need_tools hyperfine /usr/bin/time python3 gnuplot cmp timeout
start=$(date +%s)
build_programs "$build"
# Read now: the tree may change while the runs go on.
machine=$(describe_machine)
mkdir -p "$out"

open_scratch scale

raw=$scratch/raw.tsv
printf 'sweep\tn\tq\tprogram\tmedian_s\truns\tpeak_rss_kib\tnote\n' >"$raw"
declare -A done_points=()  # "n q" -> its rows without the sweep column
last_base_work=0           # n + q and median time of the baseline's last point
last_base_time=0
base_min=                  # its shortest median: mostly process start

say() { printf '[%s] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }

# timed NAME DIR PROGRAM LIMIT: one untimed run under GNU time (killed after
# LIMIT seconds), then hyperfine. Sets t_med, t_runs and t_rss, or t_cut=1
# when the first run was cut off by LIMIT.
timed() {
  local name=$1 dir=$2 prog=$3 limit=$4 first status=0 elapsed warm
  t_cut=0
  first=$(mktemp)
  timeout "$limit" /usr/bin/time -f '%e %M' -o "$first" env -C "$dir" "$prog" || status=$?
  if ((status == 124)); then
    rm -f "$first"
    t_cut=1
    return
  fi
  ((status == 0)) || die "$name failed with status $status in $dir"
  read -r elapsed t_rss <"$first"
  rm -f "$first"
  t_runs=$(python3 -c "import math; print(min(10, max(3, math.ceil($target / max($elapsed, 0.001)))))")
  # The untimed run has read the input once; short runs get one more.
  warm=$(python3 -c "print(1 if $elapsed < 1 else 0)")
  hyperfine -N --style basic --warmup "$warm" --runs "$t_runs" --export-json "$dir/times.json" \
    -n "$name" "env -C $(printf %q "$dir") $(printf %q "$prog")" >"$dir/hyperfine.log" 2>&1 ||
    { cat "$dir/hyperfine.log" >&2; die "hyperfine failed for $name in $dir"; }
  t_med=$(python3 -c "import json, statistics, sys; print('%.6f' % statistics.median(json.load(open(sys.argv[1]))['results'][0]['times']))" "$dir/times.json")
}

# point SWEEP N Q: measures velmor and (where it may) the baseline on one
# input; a point that both sweeps share is measured once.
point() {
  local sweep=$1 n=$2 q=$3 key="$2 $3" dir rows predicted note
  if [[ -n ${done_points[$key]:-} ]]; then
    printf '%s' "${done_points[$key]}" | sed "s/^/$sweep\t/" >>"$raw"
    return
  fi
  dir=$scratch/point
  rm -rf "$dir"
  mkdir -p "$dir"
  need_space "$scratch" $((n * 42 + q * 36 + 2 * q * 21 + (256 << 20)))
  say "n = $n, q = $q: generating"
  "$gen" random "$n" "$q" "$seed" >"$dir/velmor.in"
  # Written back now rather than during the timed runs.
  sync "$dir/velmor.in"
  mkrun "$dir"

  say "n = $n, q = $q: velmor"
  timed velmor "$dir/velmor" "$velmor" 3600
  ((t_cut == 0)) || die "velmor ran over an hour"
  rows=$(printf '%s\t%s\tvelmor\t%s\t%s\t%s\t' "$n" "$q" "$t_med" "$t_runs" "$t_rss")$'\n'
  say "  median $t_med s over $t_runs runs, peak RSS $t_rss KiB"

  note=
  if ((n > 100010)); then
    note="not run: over 100010 lines"
  elif ((last_base_work > 0)); then
    # The fixed cost, then the rest in proportion to the lines and queries.
    predicted=$(python3 -c "print(f'{$base_min + ($last_base_time - $base_min) * ($n + $q) / $last_base_work:.0f}')")
    if ((predicted > budget)); then note="not run: about $predicted s"; fi
  fi
  if [[ -z $note ]]; then
    say "n = $n, q = $q: baseline"
    timed baseline "$dir/baseline" "$baseline" $((2 * budget))
    if ((t_cut == 0)); then
      cmp "$dir/velmor/velmor.out" "$dir/baseline/velmor.out" >&2 ||
        die "n = $n, q = $q: velmor.out of velmor and of the baseline differ"
      rows+=$(printf '%s\t%s\tbaseline\t%s\t%s\t%s\t' "$n" "$q" "$t_med" "$t_runs" "$t_rss")$'\n'
      last_base_work=$((n + q))
      last_base_time=$t_med
      base_min=$(python3 -c "print(min(${base_min:-$t_med}, $t_med))")
      say "  median $t_med s over $t_runs runs, peak RSS $t_rss KiB"
    else
      note="not run: over $((2 * budget)) s"
    fi
  fi
  if [[ -n $note ]]; then
    rows+=$(printf '%s\t%s\tbaseline\t\t\t\t%s' "$n" "$q" "$note")$'\n'
    say "  baseline $note"
  fi
  done_points[$key]=$rows
  printf '%s' "$rows" | sed "s/^/$sweep\t/" >>"$raw"
  rm -rf "$dir"
}

# memory_point N: velmor's peak memory on the envelope workload with no
# queries, where every line is on the hull of every node above it: one run.
memory_point() {
  local n=$1 dir=$scratch/point elapsed rss
  rm -rf "$dir"
  mkdir -p "$dir/velmor"
  need_space "$scratch" $((n * 42 + (256 << 20)))
  say "envelope, n = $n, q = 0: velmor, peak memory"
  "$gen" envelope "$n" 0 "$seed" >"$dir/velmor/velmor.in"
  /usr/bin/time -f '%e %M' -o "$dir/time" env -C "$dir/velmor" "$velmor" ||
    die "velmor failed on the envelope workload, n = $n"
  read -r elapsed rss <"$dir/time"
  printf 'memory\t%s\t0\tvelmor\t%s\t1\t%s\tenvelope workload, one run\n' "$n" "$elapsed" "$rss" >>"$raw"
  say "  $elapsed s, peak RSS $rss KiB"
  rm -rf "$dir"
}

say "scratch $scratch: $(df -h --output=avail "$scratch" | tail -n 1 | tr -d ' ') free"
for n in $n_list; do
  point lines "$n" 0
  point lines "$n" "$qa"
done
point queries "$nb" 0
for q in $q_list; do
  point queries "$nb" "$q"
done
for n in $n_list; do
  memory_point "$n"
done

minutes=$(python3 -c "print(f'{($(date +%s) - $start) / 60:.1f}')")
python3 "$bench_root/bench/scale_report.py" "$raw" "$out" \
  --command "$command_line" --machine "$machine" --date "$(date -u '+%Y-%m-%d %H:%M UTC')" \
  --minutes "$minutes" --qa "$qa" --nb "$nb" --plot-data "$scratch" \
  --budget "$budget" --seed "$seed"

# 10^{k} for a power of ten, for gnuplot's enhanced text; anything else as is.
label() {
  local v=$1 e=0
  while ((v > 1 && v % 10 == 0)); do v=$((v / 10)); e=$((e + 1)); done
  if ((v == 1)); then echo "10^{$e}"; else echo "$1"; fi
}

# The data files hold NaN where a figure is missing; gnuplot leaves a gap.
gnuplot <<EOF
set terminal pngcairo enhanced size 1400,680 font "sans,11"
set output "$out/scale.png"
set datafile separator "\t"
set logscale xy
set format x "10^{%L}"
set format y "10^{%L}"
set grid xtics ytics mytics
set key top right box opaque
set ylabel "nanoseconds"
set multiplot layout 1,2 title "velmor and velmor-baseline, random workload, median wall time (log-log)"
set title "lines: n grows, q = $(label "$qa")"
set xlabel "n (lines)"
plot "$scratch/lines.tsv" using 1:2 with linespoints lw 2 pt 7 lc rgb "#1f77b4" title "velmor, per line", \
     "" using 1:3 with linespoints lw 2 pt 5 lc rgb "#1f77b4" dt 2 title "velmor, per query (queries only)", \
     "" using 1:4 with linespoints lw 2 pt 7 lc rgb "#d62728" title "baseline, per line", \
     "" using 1:5 with linespoints lw 2 pt 5 lc rgb "#d62728" dt 2 title "baseline, per query (queries only)"
set title "queries: q grows, n = $(label "$nb")"
set xlabel "q (queries)"
plot "$scratch/queries.tsv" using 1:2 with linespoints lw 2 pt 7 lc rgb "#1f77b4" title "velmor, per query, whole run", \
     "" using 1:3 with linespoints lw 2 pt 5 lc rgb "#1f77b4" dt 2 title "velmor, per query, queries only", \
     "" using 1:4 with linespoints lw 2 pt 7 lc rgb "#d62728" title "baseline, per query, whole run", \
     "" using 1:5 with linespoints lw 2 pt 5 lc rgb "#d62728" dt 2 title "baseline, per query, queries only"
unset multiplot
EOF
say "wrote $out/scale.csv, $out/scale.md, $out/scale.png in $minutes min"
