#!/usr/bin/env bash
# velmor-mpi on hosts that talk over TCP (tests/cluster/rig.sh), one process
# a host:
#   answers P SET   tests/mpi/job_test.sh's cases (SET: all or shares) on P
#                   hosts: velmor.out, messages and status velmor's
#   slow MS         four hosts, h4's link MS ms slower each way: the same
#                   answers as velmor's, the time printed
#   lost HOW        four hosts; while the job answers (the first process
#                   holds after its first round, VELMOR_MPI_TEST_HOLD), a
#                   host is lost: kill-other (h3's processes killed),
#                   cut-other (h3's link cut by nftables), kill-first (h1's,
#                   where the first process runs). mpirun ends the job with
#                   a failure, velmor.out is the old file, and beside it is
#                   only what the README says
# Skipped (status 77, saying why) where the rig cannot be made.
# Usage: cluster_test.sh VELMOR VELMOR_MPI VELMOR_GEN CASE ARG [SET]
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
velmor=$1 velmor_mpi=$2 gen=$3 what=$4 arg=$5 set=${6:-shares}
source "$here/rig.sh"
skip() { echo "skipped: $*"; exit 77; }
rig_can || skip "$rig_why"
work=$(mktemp -d)
cleanup() { rig_down; rm -rf "$work"; }
failures=0
fail() {
  echo "FAIL [$what $arg]: $*" >&2
  failures=$((failures + 1))
}
finish() {
  ((failures)) && { echo "$failures failures" >&2; exit 1; }
  echo "$1"
  exit 0
}

source "$here/../mpi/jobs.sh"

case $what in
  answers)
    rig_up "$arg" "$work" || { cleanup; echo "the rig could not be made" >&2; exit 1; }
    trap cleanup EXIT
    VELMOR_RIG_PREFIX=$rig_prefix VELMOR_RIG_DIR=$work \
      bash "$here/../mpi/job_test.sh" "$here/mpirun-on-rig" "$velmor" "$velmor_mpi" "$gen" "$arg" "$set"
    exit
    ;;

  slow)
    rig_can_delay || skip "$rig_why"
    rig_up 4 "$work" || { cleanup; echo "the rig could not be made" >&2; exit 1; }
    trap cleanup EXIT
    rig_delay 4 "$arg" $((arg / 10)) || { fail "no delay on h4's link"; finish; }
    echo "round trip h1 to h4: $(rig_round_trip 1 4 5) ms, h1 to h2: $(rig_round_trip 1 2 5) ms"
    for item in "random 3000 600000 1" "envelope 20000 100000 2" "short 500 20000 3"; do
      read -r workload n q seed <<< "$item"
      dir=$work/$workload
      mkdir -p "$dir"
      "$gen" "$workload" "$n" "$q" "$seed" > "$dir/velmor.in"
      (cd "$dir" && "$velmor" -o ref.out) || fail "velmor failed on $workload"
      start=${EPOCHREALTIME/./}
      (cd "$dir" && rig_mpirun -np 4 "$velmor_mpi" -j 1 < /dev/null 2> mpi.err) || fail "the job failed: $(cat "$dir/mpi.err")"
      echo "$workload $n x $q: $(( (${EPOCHREALTIME/./} - start) / 1000 )) ms"
      cmp -s "$dir/ref.out" "$dir/velmor.out" || fail "velmor.out differs from velmor's on $workload"
    done
    finish "velmor-mpi answers as velmor does with h4's link $arg ms slower"
    ;;

  lost)
    case $arg in
      kill-other) host=3 act=rig_kill ;;
      cut-other) host=3 act=rig_cut ;;
      kill-first) host=1 act=rig_kill ;;
      *) echo "no such way to lose a host: $arg" >&2; exit 2 ;;
    esac
    [[ $act == rig_cut ]] && { rig_can_cut || skip "$rig_why"; }
    rig_up 4 "$work" || { cleanup; echo "the rig could not be made" >&2; exit 1; }
    job=
    trap '[[ -n $job ]] && kill -KILL "$job" 2> /dev/null; cleanup' EXIT
    dir=$work/job
    mkdir -p "$dir"
    # Two rounds at least, so that the job holds while it answers.
    "$gen" random 3000 600000 1 > "$dir/velmor.in"
    printf 'old\n' > "$dir/velmor.out"
    chmod 640 "$dir/velmor.out"
    # A silent link is noticed by Open MPI's keepalive on its own channel
    # (300 s idle, then 9 probes 20 s apart, by default): a second here.
    cd "$dir" || exit 1
    VELMOR_MPI_TEST_HOLD="answering:$dir/held" \
      rig_mpirun --mca oob_tcp_keepalive_time 1 --mca oob_tcp_keepalive_intvl 1 --mca oob_tcp_keepalive_probes 3 \
      -np 4 "$velmor_mpi" -j 1 < /dev/null > out 2> err &
    job=$!
    held_or_ended() { [[ -e held ]] || job_ended; }
    wait_for 120 held_or_ended
    [[ -e held ]] || { fail "the job never held while answering: $(cat err)"; finish; }
    "$act" "$host" || fail "$act $host failed"
    # Let the first process go on (when it still runs): the job must end
    # whatever it does then.
    [[ $arg == kill-first ]] || rm -f held
    end_job 120
    ((status != 0)) || fail "mpirun's status 0 after a lost host"
    [[ $(cat velmor.out) == old ]] || fail "velmor.out is not the old file"
    [[ $(stat -c %a velmor.out) == 640 ]] || fail "velmor.out's mode $(stat -c %a velmor.out), not 640"
    left=$(ls -A | grep -vxE 'velmor\.(in|out)|out|err|held' | tr '\n' ' ')
    if [[ $arg == kill-first ]]; then
      # The first process is the one that removes the new file: lost with
      # its host, it leaves it, named as the README says.
      [[ -z $left || $left =~ ^\.velmor\.out\.[A-Za-z0-9]{6}\ $ ]] || fail "beside velmor.out: $left"
    else
      [[ -z $left ]] || fail "beside velmor.out: $left"
      grep -qx 'velmor: interrupted: velmor.out kept' err || fail "no line from the first process: $(cat err)"
    fi
    echo "status $status; left beside velmor.out: ${left:-nothing}; mpirun said:"
    grep -v '^$' err | sed 's/^/  /'
    finish "a job that loses h$host ($arg) keeps the old velmor.out"
    ;;

  *) echo "no such case: $what" >&2; exit 2 ;;
esac
