#!/usr/bin/env bash
# Two whole commands held side by side: run in interleaved pairs, A B A B …,
# in one directory on its velmor.in, each timed by GNU time; prints the
# median of the pairwise ratios B/A of the wall time, with their min and max,
# the same of user + sys, and each side's peak resident memory. Each command
# runs once first, untimed (the file's pages in memory for both); with
# --same, their velmor.out from that run must be identical.
#
# usage: bench/pairs.sh [--pairs N] [--cpus CORES] [--dir DIR] [--same] -- "A" "B"
#   --pairs N      pairs timed (default 15; ../shared/measuring.md: 15 for a
#                  claim of a few percent, 7 for a factor of 1.2 or more)
#   --cpus CORES   both pinned with taskset -c CORES ("3" one core, "0-7")
#   --dir DIR      where both run, holding velmor.in (default: here)
#   --same         fail unless A's velmor.out is B's
#   A, B           each one string, run by bash in DIR, e.g.
#                  "/work/base/build/release/velmor -j 1"
# GNU time counts to 0.01 s: a time of 0 divides a ratio as 0.01.
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"

usage() { sed -n '2,18s/^# \{0,1\}//p' "$0"; }

pairs=15 cpus='' dir=. same=0
while (($#)); do
  case $1 in
    --pairs) (($# > 1)) || die "--pairs needs a count"; pairs=$2; shift 2 ;;
    --cpus) (($# > 1)) || die "--cpus needs a core list"; cpus=$2; shift 2 ;;
    --dir) (($# > 1)) || die "--dir needs a directory"; dir=$2; shift 2 ;;
    --same) same=1; shift ;;
    -h | --help) usage; exit 0 ;;
    --) shift; break ;;
    *) die "unknown option '$1' (the commands come after --; see --help)" ;;
  esac
done
(($# == 2)) || die "two commands after --, each one quoted string (see --help)"
a=$1 b=$2
[[ $pairs =~ ^[1-9][0-9]*$ ]] || die "--pairs: '$pairs' is not a positive count"
if [[ -n $cpus ]]; then
  need_tools /usr/bin/time taskset
  taskset -c "$cpus" true 2>/dev/null || die "--cpus: taskset cannot pin to '$cpus'"
  pin=(taskset -c "$cpus")
else
  need_tools /usr/bin/time
  pin=()
fi
[[ -d $dir ]] || die "--dir: no directory $dir"
dir=$(cd "$dir" && pwd)
[[ -f $dir/velmor.in ]] || die "no velmor.in in $dir"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# run_once COMMAND [FILE]: COMMAND once in the directory, pinned as asked,
# its standard output dropped; GNU time's "wall user sys peak-KiB" appended
# to FILE when one is named. Fails if the command does.
run_once() {
  local command=$1 file=${2:-/dev/null}
  (cd "$dir" && /usr/bin/time -f '%e %U %S %M' -o "$tmp/time" "${pin[@]}" bash -c "exec $command" >/dev/null) ||
    die "failed in $dir: $command"
  tail -n 1 "$tmp/time" >>"$file"
}

run_once "$a"
if ((same)); then cp "$dir/velmor.out" "$tmp/a.out"; fi
run_once "$b"
if ((same)); then
  cmp -s "$tmp/a.out" "$dir/velmor.out" || die "the two commands' velmor.out differ"
fi

for ((i = 0; i < pairs; i++)); do
  run_once "$a" "$tmp/a"
  run_once "$b" "$tmp/b"
done

# The median of a column of numbers (the mean of the middle two for an even
# count), with min and max.
spread() {
  sort -g | awk '{v[NR] = $1}
    END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
         printf "median %.3f (min %.3f, max %.3f)", m, v[1], v[NR]}'
}
# column WHAT: one figure of each pair, from A's fields a[1..4] and B's
# b[1..4] (wall, user, sys, peak KiB); a ratio's divisor is 0.01 at least.
column() {
  paste -d ' ' "$tmp/a" "$tmp/b" | awk -v what="$1" '
    function ratio(x, y) { return x / (y < 0.01 ? 0.01 : y) }
    {
      for (k = 1; k <= 4; k++) { a[k] = $k; b[k] = $(k + 4) }
      if (what == "wall") print ratio(b[1], a[1])
      else if (what == "cpu") print ratio(b[2] + b[3], a[2] + a[3])
      else if (what == "a") print a[1]
      else if (what == "b") print b[1]
      else if (what == "a_cpu") print a[2] + a[3]
      else if (what == "b_cpu") print b[2] + b[3]
      else if (what == "a_mem") print a[4] / 1024
      else if (what == "b_mem") print b[4] / 1024
    }'
}

where=${cpus:+pinned to cores $cpus}
echo "in $dir ($(stat -c %s "$dir/velmor.in") bytes of velmor.in), ${where:-not pinned}, pairs: $pairs"
echo "A: $a"
echo "B: $b"
echo "A wall s: $(column a | spread); user+sys s: $(column a_cpu | spread); peak MiB: $(column a_mem | spread)"
echo "B wall s: $(column b | spread); user+sys s: $(column b_cpu | spread); peak MiB: $(column b_mem | spread)"
echo "B/A wall: $(column wall | spread)"
echo "B/A user+sys: $(column cpu | spread)"
