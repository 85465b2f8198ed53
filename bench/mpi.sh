#!/usr/bin/env bash
# velmor-mpi on this machine against velmor: memory per process and time.
#
#   bench/mpi.sh [--procs P] [--runs N] [--seed S] [--speed] [--build DIR] [--scratch DIR] [--keep]
#
# Memory: on 10^7 random lines with 10^7 queries and on 10^7 envelope lines
# with 10^6 queries (velmor-gen), the peak resident size (GNU time's %M) of
# `velmor -j 1` against that of each of the P (default 4) processes of
# `mpirun -np P velmor-mpi -j 1`, each process under its own GNU time; the
# two velmor.out must be the same.
# Time: on 10^6 random lines with 10^7 queries, `velmor -j P` against
# `mpirun -np P velmor-mpi -j 1` side by side in one hyperfine run (N runs
# each, default 5, after one warm-up), mpirun's start-up included; the job
# also with `--mca pml ob1`, Open MPI's shared-memory path on one machine,
# which starts about 0.2 s sooner than the UCX layer Debian's build picks
# first. --speed: the time only.
# Prints a Markdown table for docs/performance.md. Run as root, mpirun is
# given --allow-run-as-root. Needs hyperfine, GNU time and Open MPI's mpirun.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

procs=4
runs=5
seed=1
build=$bench_root/build/mpi-bench
scratch=
keep=0
speed_only=0
while (($#)); do
  case $1 in
    --procs) procs=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --scratch) scratch=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --speed) speed_only=1; shift ;;
    *) sed -n '4,5s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2; exit 2 ;;
  esac
done
need_tools hyperfine /usr/bin/time mpirun
need_space "${TMPDIR:-/tmp}" $((3 << 30))
open_scratch mpi

build_mpi_programs "$build"
mpirun=(mpirun -np "$procs")
((EUID == 0)) && mpirun+=(--allow-run-as-root)

# mpi_peaks DIR: runs the job in DIR, each process under GNU time; prints the
# processes' peaks in KiB, the largest first.
mpi_peaks() {
  local dir=$1
  rm -f "$dir"/rss.*
  (cd "$dir" && "${mpirun[@]}" sh -c 'exec /usr/bin/time -f %M -o "rss.$OMPI_COMM_WORLD_RANK" "$0" -j 1' \
    "$velmor_mpi") || die "velmor-mpi failed in $dir"
  for f in "$dir"/rss.*; do tail -n 1 "$f"; done | sort -rn | tr '\n' ' '
}

echo "$(describe_machine)"
echo
((speed_only)) || {
echo "| case | velmor -j 1 peak | velmor-mpi, $procs processes: each one's peak | largest / velmor's |"
echo "|---|---|---|---|"
for item in "random 10000000 10000000" "envelope 10000000 1000000"; do
  read -r workload n q <<< "$item"
  dir=$scratch/$workload
  mkdir -p "$dir"
  "$gen" "$workload" "$n" "$q" "$seed" > "$dir/velmor.in"
  one=$(peak_rss "$dir" "$velmor" -j 1)
  mv "$dir/velmor.out" "$dir/velmor.ref"
  peaks=$(mpi_peaks "$dir")
  cmp -s "$dir/velmor.ref" "$dir/velmor.out" || die "velmor-mpi's velmor.out differs from velmor's on $workload"
  largest=${peaks%% *}
  printf '| %s, 10^%d lines, 10^%d queries | %d MiB | %s MiB | %s |\n' "$workload" $((${#n} - 1)) $((${#q} - 1)) \
    $((one >> 10)) "$(for p in $peaks; do printf '%d ' $((p >> 10)); done | sed 's/ $//')" \
    "$(awk -v a="$largest" -v b="$one" 'BEGIN { printf "%.2f", a / b }')"
  rm -f "$dir/velmor.in" "$dir/velmor.out" "$dir/velmor.ref"
done
}

dir=$scratch/speed
mkdir -p "$dir"
"$gen" random 1000000 10000000 "$seed" > "$dir/velmor.in"
(cd "$dir" && "$velmor" -j "$procs" && mv velmor.out velmor.ref && "${mpirun[@]}" "$velmor_mpi" -j 1 &&
  cmp -s velmor.ref velmor.out) || die "velmor-mpi's velmor.out differs from velmor's at 10^6 x 10^7"
echo
(cd "$dir" && hyperfine -N --style basic --runs "$runs" --warmup 1 --export-markdown "$dir/speed.md" \
  -n "velmor -j $procs" "$velmor -j $procs" \
  -n "mpirun -np $procs velmor-mpi -j 1" "${mpirun[*]} $velmor_mpi -j 1" \
  -n "mpirun --mca pml ob1 -np $procs velmor-mpi -j 1" "${mpirun[*]} --mca pml ob1 $velmor_mpi -j 1" >&2)
cat "$dir/speed.md"
