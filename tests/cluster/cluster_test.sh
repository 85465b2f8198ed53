#!/usr/bin/env bash
# velmor-mpi on hosts that talk over TCP (tests/cluster/rig.sh), one process
# a host, the cases side by side on one rig: compute hosts h1 ... h4 that the
# cases share (more if a case takes more), and a host of its own for each
# case that slows, cuts or kills one, in place of its job's fourth, third or
# first host.
#   answers:P:SET   tests/mpi/job_test.sh's cases (SET: all or a part,
#                   as job_test.sh names them) on P hosts: velmor.out,
#                   messages and status velmor's
#   slow:MS         four hosts, the fourth's link MS ms slower each way: the
#                   same answers as velmor's, the time printed
#   lost:HOW        four hosts; while the job answers (the first process
#                   holds after its first round, VELMOR_MPI_TEST_HOLD), a
#                   host is lost: kill-other (the third's processes killed),
#                   cut-other (the third's link cut by nftables), kill-first
#                   (the first's, where the first process runs). mpirun ends
#                   the job with a failure, velmor.out is the old file, and
#                   beside it is only what the README says
# The jobs are mostly waits on the network, so that the cases share the time
# as well as the rig (tests/mpi/side_by_side.sh runs them, each a run of
# this script with --on-rig). A case this machine cannot stage (no
# vde-switch for a slow link, no nftables for a cut) is skipped, saying why;
# where the rig cannot be made, or every case is skipped, the status is 77.
# Usage: cluster_test.sh [--on-rig] VELMOR VELMOR_MPI VELMOR_GEN CASE...
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
on_rig=0
[[ $1 == --on-rig ]] && { on_rig=1; shift; }
velmor=$1 velmor_mpi=$2 gen=$3
shift 3
source "$here/rig.sh"
source "$here/../mpi/jobs.sh"

# Within a case (a subshell of its own): its failures, counted, and its end.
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
skip() { echo "skipped: $*"; exit 77; }

# answers P SET HOSTFILE
answers() {
  VELMOR_RIG_PREFIX=$rig_prefix VELMOR_RIG_DIR=$work VELMOR_RIG_HOSTS=$3 \
    bash "$here/../mpi/job_test.sh" "$here/mpirun-on-rig" "$velmor" "$velmor_mpi" "$gen" "$1" "$2"
}

# slow MS HOST HOSTFILE: HOST, the job's fourth, delayed.
slow() {
  local ms=$1 host=$2 dir workload n q seed start
  rig_can_delay || skip "$rig_why"
  rig_delay "$host" "$ms" $((ms / 10)) || { fail "no delay on h$host's link"; finish; }
  rig_hosts_file=$3
  echo "round trip h1 to h$host: $(rig_round_trip 1 "$host" 5) ms, h1 to h2: $(rig_round_trip 1 2 5) ms"
  for item in "random 3000 600000 1" "envelope 20000 100000 2" "short 500 20000 3"; do
    read -r workload n q seed <<< "$item"
    dir=$work/slow-$ms/$workload
    mkdir -p "$dir"
    "$gen" "$workload" "$n" "$q" "$seed" > "$dir/velmor.in"
    (cd "$dir" && "$velmor" -o ref.out) || fail "velmor failed on $workload"
    start=${EPOCHREALTIME/./}
    (cd "$dir" && rig_mpirun -np 4 "$velmor_mpi" -j 1 < /dev/null 2> mpi.err) || fail "the job failed: $(cat "$dir/mpi.err")"
    echo "$workload $n x $q: $(((${EPOCHREALTIME/./} - start) / 1000)) ms"
    cmp -s "$dir/ref.out" "$dir/velmor.out" || fail "velmor.out differs from velmor's on $workload"
  done
  finish "velmor-mpi answers as velmor does with h$host's link $ms ms slower"
}

# lost HOW HOST HOSTFILE: HOST, the job's third (or, for kill-first, its
# first), lost.
lost() {
  local how=$1 host=$2 act dir left
  case $how in
    kill-other | kill-first) act=rig_kill ;;
    cut-other) act=rig_cut ;;
    *) echo "no such way to lose a host: $how" >&2; exit 2 ;;
  esac
  [[ $act == rig_cut ]] && { rig_can_cut || skip "$rig_why"; }
  rig_hosts_file=$3
  job=
  trap '[[ -n $job ]] && kill -KILL "$job" 2> /dev/null' EXIT
  dir=$work/lost-$how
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
  [[ $how == kill-first ]] || rm -f held
  end_job 120
  ((status != 0)) || fail "mpirun's status 0 after a lost host"
  [[ $(cat velmor.out) == old ]] || fail "velmor.out is not the old file"
  [[ $(stat -c %a velmor.out) == 640 ]] || fail "velmor.out's mode $(stat -c %a velmor.out), not 640"
  left=$(ls -A | grep -vxE 'velmor\.(in|out)|out|err|held' | tr '\n' ' ')
  if [[ $how == kill-first ]]; then
    # The first process is the one that removes the new file: lost with
    # its host, it leaves it, named as the README says.
    [[ -z $left || $left =~ ^\.velmor\.out\.[A-Za-z0-9]{6}\ $ ]] || fail "beside velmor.out: $left"
  else
    [[ -z $left ]] || fail "beside velmor.out: $left"
    grep -qx 'velmor: interrupted: velmor.out kept' err || fail "no line from the first process: $(cat err)"
  fi
  echo "status $status; left beside velmor.out: ${left:-nothing}; mpirun said:"
  grep -v '^$' err | sed 's/^/  /'
  finish "a job that loses h$host ($how) keeps the old velmor.out"
}

# One case on the rig that VELMOR_RIG_PREFIX and VELMOR_RIG_DIR name, on the
# hosts the run that made the rig chose for it.
if ((on_rig)); then
  case_of=$1 work=${VELMOR_RIG_DIR:?}
  rig_attach "${VELMOR_RIG_PREFIX:?}" "$work"
  IFS=: read -r what arg set <<< "$case_of"
  id=${case_of//:/-}
  start=${EPOCHREALTIME/./}
  case $what in
    answers) (answers "$arg" "$set" "$work/hosts-$id") ;;
    *) ("$what" "$arg" "$(cat "$work/owned-$id")" "$work/hosts-$id") ;;
  esac
  status=$?
  echo "($case_of took $(((${EPOCHREALTIME/./} - start) / 1000)) ms)"
  exit "$status"
fi

rig_can || { echo "skipped: $rig_why"; exit 77; }
work=$(mktemp -d)
# Each case's hosts: h1 ... h4 shared (or as many as the largest answers:P
# takes), a host of its own after them for a case that changes one (the
# host's number in owned-ID).
own=4
for case_of in "$@"; do
  [[ $case_of =~ ^answers:([0-9]+): ]] && ((BASH_REMATCH[1] > own)) && own=${BASH_REMATCH[1]}
done
for case_of in "$@"; do
  IFS=: read -r what arg _ <<< "$case_of"
  file=$work/hosts-${case_of//:/-}
  if [[ $what == answers ]]; then
    rig_hostfile "$file" $(seq "$arg")
    continue
  fi
  own=$((own + 1))
  echo "$own" > "$work/owned-${case_of//:/-}"
  case $what:$arg in
    slow:*) rig_hostfile "$file" 1 2 3 "$own" ;;
    lost:kill-first) rig_hostfile "$file" "$own" 2 3 4 ;;
    lost:*) rig_hostfile "$file" 1 2 "$own" 4 ;;
    *) echo "no such case: $case_of" >&2; rm -rf "$work"; exit 2 ;;
  esac
done
rig_up "$own" "$work" || { rig_down; rm -rf "$work"; echo "the rig could not be made" >&2; exit 1; }
trap 'rig_down; rm -rf "$work"' EXIT
VELMOR_RIG_PREFIX=$rig_prefix VELMOR_RIG_DIR=$work \
  bash "$here/../mpi/side_by_side.sh" "$@" -- bash "${BASH_SOURCE[0]}" --on-rig "$velmor" "$velmor_mpi" "$gen"
status=$?
((status == 0)) && echo "all $# cases on one rig of $own hosts"
exit "$status"
