#!/usr/bin/env bash
# velmor-mpi over TCP between four hosts on this machine (the rig of
# tests/cluster/rig.sh: network namespaces on a bridge), one process of one
# thread a host, against velmor -j 4 on the same input.
#
#   bench/cluster.sh [--pairs N] [--seed S] [--delays "MS ..."] [--build DIR] [--scratch DIR] [--keep]
#
# On velmor-gen random 10^6 lines, 10^7 queries:
# - time: `velmor -j 4` and the job over the rig (`mpirun -np 4 velmor-mpi
#   -j 1`, mpirun's start-up included), interleaved in N pairs (default 7),
#   each timed by GNU time; the median of the pairwise ratios, min and max;
#   the same on one machine over shared memory (`mpirun --mca pml ob1`);
# - bytes: what the hosts' links sent during the job, from the kernel's
#   counters, less what a job of the same lines and no queries sends, over
#   the queries;
# - a slow link: h4's link delayed by each of --delays ms (default "0 1 10",
#   ±10%), the job's time against the undelayed rig's, 3 runs each; the
#   round trip through it measured first. 0 is the relay that delays
#   (vde_switch and wirefilter, user-space programs every frame of h4's
#   passes through) with no delay: what the relay itself costs.
# Every job's velmor.out must be velmor's. Needs root (namespaces), GNU time,
# Open MPI, vde-switch and vde-wirefilter for the delays (.ci/setup.d/60-cluster.sh).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$bench_root/tests/cluster/rig.sh"

pairs=7
seed=1
delays="0 1 10"
build=$bench_root/build/mpi-bench
scratch=
keep=0
while (($#)); do
  case $1 in
    --pairs) pairs=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --delays) delays=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --scratch) scratch=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) sed -n '7s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2; exit 2 ;;
  esac
done
need_tools /usr/bin/time mpirun python3
rig_can || die "$rig_why"
[[ -z $delays ]] || rig_can_delay || die "$rig_why"
need_space "${TMPDIR:-/tmp}" $((1 << 30))
open_scratch cluster
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1

build_mpi_programs "$build"

# rig_up's trap, and the scratch directory's.
new_rig() {
  rig_up 4 "$scratch"
  if ((keep)); then trap 'rig_down' EXIT; else trap 'rig_down; rm -rf "$scratch"' EXIT; fi
}
new_rig

dir=$scratch/job
mkdir -p "$dir"
n=1000000 q=10000000
"$gen" random $n $q "$seed" > "$dir/velmor.in"
(cd "$dir" && "$velmor" -j 4 -o ref.out)

# seconds COMMAND...: runs COMMAND in $dir, prints its wall time; its
# velmor.out must be velmor's.
seconds() {
  local t dir=${dir:-$scratch/job}
  t=$(mktemp)
  (cd "$dir" && rm -f velmor.out && /usr/bin/time -f %e -o "$t" "$@" < /dev/null > /dev/null) || die "failed: $*"
  cmp -s "$dir/ref.out" "$dir/velmor.out" || die "velmor.out is not velmor's: $*"
  cat "$t"
  rm -f "$t"
}
# ratios A... -- B...: N interleaved pairs; prints "median min max" of B/A
# and the medians of both.
ratios() {
  local a=() b=() r=() i
  local -a one two
  for ((i = 0; i < $#; i++)); do [[ ${!i} == -- ]] && break; done
  one=("${@:1:i-1}")
  two=("${@:i+1}")
  for ((i = 0; i < pairs; i++)); do
    a+=("$(seconds "${one[@]}")")
    b+=("$(seconds "${two[@]}")")
  done
  python3 - "${a[*]}" "${b[*]}" <<'PY'
import statistics, sys
a = [float(x) for x in sys.argv[1].split()]
b = [float(x) for x in sys.argv[2].split()]
r = [y / x for x, y in zip(a, b)]
print("%.3f %.3f %.3f %.2f %.2f" % (statistics.median(r), min(r), max(r), statistics.median(a), statistics.median(b)))
PY
}

# The job over the rig, as a command GNU time can run.
on_rig() { on_rig=(env VELMOR_RIG_PREFIX="$rig_prefix" VELMOR_RIG_DIR="$scratch" "$bench_root/tests/cluster/mpirun-on-rig" -np 4 "$velmor_mpi" -j 1); }
on_rig
on_one=(mpirun --mca pml ob1 -np 4 "$velmor_mpi" -j 1)

# A job's start and end alone: one line, one query, 5 runs, the median.
mkdir -p "$scratch/tiny"
printf '1\n1 1\n1\n1 1 1\n' > "$scratch/tiny/velmor.in"
(cd "$scratch/tiny" && "$velmor" -o ref.out)
start_up() {
  local t=() i
  for i in 1 2 3 4 5; do t+=("$(dir=$scratch/tiny seconds "$@")") || exit 1; done
  printf '%s\n' "${t[@]}" | sort -n | sed -n 3p
}
tiny_one=$(start_up "${on_one[@]}") || exit 1
tiny_rig=$(start_up "${on_rig[@]}") || exit 1

echo "$(describe_machine)"
echo
echo "velmor-gen random $n $q $seed; round trip between hosts $(rig_round_trip 1 2 5) ms"
echo
echo "| job | its time / velmor -j 4 (median, min–max of $pairs pairs) | velmor -j 4 | the job |"
echo "|---|---|---:|---:|"
res=$(ratios "$velmor" -j 4 -- "${on_one[@]}") || exit 1
read -r med lo hi ta tb <<< "$res"
echo "| one machine, shared memory: mpirun --mca pml ob1 -np 4 velmor-mpi -j 1 | $med ($lo–$hi) | $ta s | $tb s |"
res=$(ratios "$velmor" -j 4 -- "${on_rig[@]}") || exit 1
read -r med lo hi ta tb <<< "$res"
echo "| four hosts over TCP: mpirun --hostfile hosts -np 4 velmor-mpi -j 1 | $med ($lo–$hi) | $ta s | $tb s |"
echo
echo "A job of one line and one query (mpirun's start and end, MPI's start): $tiny_one s on one machine, $tiny_rig s over the rig (median of 5)."

# Bytes: the job, then the same lines with no queries.
before=($(rig_bytes_sent_each))
seconds "${on_rig[@]}" > /dev/null || exit 1
after=($(rig_bytes_sent_each))
with=0 each=
for ((i = 0; i < ${#after[@]}; i++)); do
  with=$((with + after[i] - before[i]))
  each+="h$((i + 1)) $(((after[i] - before[i]) >> 20)) MiB, "
done
mkdir -p "$scratch/none"
head -n $((n + 1)) "$dir/velmor.in" > "$scratch/none/velmor.in"
echo 0 >> "$scratch/none/velmor.in"
before=$(rig_bytes_sent)
(cd "$scratch/none" && rig_mpirun -np 4 "$velmor_mpi" -j 1 < /dev/null) || die "the job without queries failed"
without=$(($(rig_bytes_sent) - before))
echo
echo "| bytes | in all | a query |"
echo "|---|---:|---:|"
printf '| sent by the hosts during the job | %d | %.1f |\n' "$with" "$(bc -l <<< "$with / $q")"
printf '| each host: %s | | |\n' "${each%, }"
printf '| the same lines, no queries | %d | |\n' "$without"
printf '| the queries'"'"' share (the difference) | %d | %.1f |\n' $((with - without)) "$(bc -l <<< "($with - $without) / $q")"

[[ -z $delays ]] && exit 0
echo
echo "| h4's link | round trip h1–h4 | the job (median of 3) | / undelayed rig |"
echo "|---|---:|---:|---:|"
three() {
  local t=() i
  for i in 1 2 3; do t+=("$(seconds "$@")") || exit 1; done
  printf '%s\n' "${t[@]}" | sort -n | sed -n 2p
}
base=$(three "${on_rig[@]}") || exit 1
echo "| undelayed | $(rig_round_trip 1 4 5) ms | $base s | 1 |"
for ms in $delays; do
  rig_down
  new_rig
  on_rig
  rig_delay 4 "$ms" $(((ms + 9) / 10))
  t=$(three "${on_rig[@]}") || exit 1
  label="$ms ms each way"
  ((ms == 0)) && label="through the relay, no delay"
  echo "| $label | $(rig_round_trip 1 4 5) ms | $t s | $(bc -l <<< "scale=2; $t / $base") |"
done
