#!/usr/bin/env bash
# The answering work spread over the processes: on velmor-gen's random and
# short queries, each process's work (its sub-queries and its home queries
# weighed as the shares weigh them, VELMOR_MPI_TEST_LOADS's last column)
# within 10% of every other's, max / min, and its lines within 1.3 times an
# equal share; velmor.out byte for byte velmor's.
# Usage: loads_test.sh MPIRUN VELMOR VELMOR_MPI VELMOR_GEN P
set -uo pipefail
mpirun=$1 velmor=$2 velmor_mpi=$3 gen=$4 procs=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL [$case]: $*" >&2
  failures=$((failures + 1))
}

for item in "random 20000 600000 1" "short 20000 600000 2"; do
  read -r workload n q seed <<< "$item"
  case=$workload-$n-$q
  dir=$work/$case
  mkdir -p "$dir"
  "$gen" "$workload" "$n" "$q" "$seed" > "$dir/velmor.in"
  (cd "$dir" && "$velmor" -o ref.out) || { fail "velmor failed"; continue; }
  (cd "$dir" && VELMOR_MPI_TEST_LOADS=$dir/loads "$mpirun" --oversubscribe --mca pml ob1 -np "$procs" "$velmor_mpi" -j 1) ||
    { fail "velmor-mpi failed"; continue; }
  cmp -s "$dir/ref.out" "$dir/velmor.out" || fail "velmor.out differs from velmor's"
  # rank subqueries homequeries lines work, a line a process.
  report=$(sort -n "$dir/loads" | awk -v procs="$procs" -v n="$n" '
    { ranks++; sub_q[NR] = $2; home += $3; lines += $4; w[NR] = $5
      if ($4 > most_lines) most_lines = $4 }
    END {
      if (ranks != procs || lines != n) { print "bad", ranks " lines for " procs " processes, " lines " lines of " n; exit }
      wmin = w[1]; wmax = w[1]; smin = sub_q[1]; smax = sub_q[1]
      for (i = 2; i <= ranks; i++) {
        if (w[i] < wmin) wmin = w[i]; if (w[i] > wmax) wmax = w[i]
        if (sub_q[i] < smin) smin = sub_q[i]; if (sub_q[i] > smax) smax = sub_q[i]
      }
      ok = wmin > 0 && wmax <= 1.1 * wmin && most_lines <= 1.3 * n / procs ? "ok" : "bad"
      printf "%s work max/min %.3f, sub-queries alone max/min %.3f, largest slice %.3f of an equal share\n",
        ok, wmax / (wmin > 0 ? wmin : 1), smax / (smin > 0 ? smin : 1), most_lines * procs / n
    }')
  echo "$case: ${report#* }"
  [[ $report == ok* ]] || fail "$report ($(tr '\n' ';' < "$dir/loads"))"
done

if ((failures)); then
  echo "$failures failures with $procs processes" >&2
  exit 1
fi
echo "the work is even within 10% on $procs processes"
