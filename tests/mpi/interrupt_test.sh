#!/usr/bin/env bash
# velmor-mpi interrupted through mpirun, at a point the job reports: the
# first process holds before or after the commit (VELMOR_MPI_TEST_HOLD, the
# test's hook) and says so by making a file. Before the commit point SIGINT
# and SIGTERM keep the old output and leave nothing beside it; after it the
# new answers are whole; the first process says which in one line. Ctrl-Z
# and fg (SIGTSTP, then SIGCONT, to mpirun) are no interruption: the job
# completes with velmor's answers. mpirun's SIGTERM, which follows its
# SIGCONT, is put 6 s off (and mpirun ends only then), so that the processes
# end within the 3 s allowed them only if they end at the SIGCONT itself.
# A SIGCONT sent by hand to the first process ends the job as well, that
# process dead by SIGTERM. Every wait is bounded.
# Usage: interrupt_test.sh MPIRUN VELMOR VELMOR_MPI VELMOR_GEN P [CASE]
# (CASE: that case alone, by its name in the table below).
set -uo pipefail
mpirun=$1 velmor=$2 velmor_mpi=$3 gen=$4 procs=$5 only=${6:-}
work=$(mktemp -d)
job=
trap '[[ -n $job ]] && kill -KILL "$job" 2> /dev/null; rm -rf "$work"' EXIT
failures=0
ran=0
fail() {
  echo "FAIL [$case]: $*" >&2
  failures=$((failures + 1))
}

source "$(dirname "${BASH_SOURCE[0]}")/jobs.sh"
running() { kill -0 "$job" 2> /dev/null; }
ended() { ! running; }
held_or_ended() { [[ -e held ]] || ended; }
# Every thread of every process mpirun started: stopped (T), or none stopped.
states() { cat /proc/"$1"/task/*/stat 2> /dev/null | sed 's/^.*) \(.\).*$/\1/'; }
all_stopped() {
  local p any=1
  for p in $(pgrep -P "$job"); do
    any=0
    states "$p" | grep -qv '^[Tt]$' && return 1
  done
  return $any
}
# Every process mpirun started has ended (a zombie, or reaped).
all_ended() {
  local p
  for p in $(pgrep -P "$job"); do [[ $(sed 's/^.*) \(.\).*$/\1/' /proc/"$p"/stat 2> /dev/null) == Z ]] || return 1; done
  return 0
}
none_stopped() {
  local p
  for p in $(pgrep -P "$job"); do states "$p" | grep -q '^[Tt]$' && return 1; done
  return 0
}
# The lines of the job's own: mpirun's notes on the signals it forwards and
# Open MPI's [host:pid] diagnostics (a launcher's warning on a loaded machine) aside.
own_lines() { grep -v -e '^mpirun: Forwarding signal' -e '^\[[^]]*:[0-9]*\] ' "$1"; }

"$gen" random 3000 600000 1 > "$work/velmor.in"
"$velmor" -o "$work/ref.out" "$work/velmor.in" || exit 1

# case | where the first process holds | what is sent to mpirun | what stays
# (old: the old output, new: velmor's answers) | the line on standard error
for item in "int-before|before-commit|INT|old|velmor: interrupted: out/answers kept" \
            "term-before|before-commit|TERM|old|velmor: interrupted: out/answers kept" \
            "int-after|after-commit|INT|new|velmor: interrupted after out/answers was replaced" \
            "stop-and-go|before-commit|TSTP CONT|new|"; do
  IFS='|' read -r case where signals stays line <<< "$item"
  [[ -z $only || $case == "$only" ]] || continue
  ran=$((ran + 1))
  dir=$work/$case
  mkdir -p "$dir/out"
  printf 'old\n' > "$dir/out/answers"
  chmod 640 "$dir/out/answers"
  cd "$dir" || exit 1
  VELMOR_MPI_TEST_HOLD="$where:$dir/held" \
    "$mpirun" --oversubscribe --mca odls_base_sigkill_timeout 6 -np "$procs" "$velmor_mpi" -j 2 -o out/answers ../velmor.in < /dev/null 2> err &
  job=$!
  if ! wait_for 300 held_or_ended || [[ ! -e held ]]; then
    fail "the job never held $where: $(cat err)"
    kill -KILL "$job" 2> /dev/null
    wait "$job"
    job=
    cd "$work" || exit 1
    continue
  fi
  for sig in $signals; do
    kill -"$sig" "$job"
    case $sig in
      TSTP) wait_for 60 all_stopped || fail "the processes did not stop" ;;
      CONT) wait_for 60 none_stopped || fail "the processes did not go on" ;;
    esac
  done
  if [[ -z $line ]]; then
    rm -f held  # a job that goes on is let past the hold
  else
    wait_for 3 all_ended || fail "the processes did not end at mpirun's SIGCONT"
  fi
  end_job 60
  expected=1
  [[ -z $line ]] && expected=0
  [[ $status == "$expected" ]] || fail "status $status, not $expected"
  [[ $(own_lines err) == "$line" ]] || fail "message '$(cat err)', not '$line'"
  if [[ $stays == old ]]; then
    [[ $(cat out/answers) == old ]] || fail "the old output was not kept"
  else
    cmp -s out/answers ../ref.out || fail "the output is not velmor's answers"
  fi
  [[ $(stat -c %a out/answers) == 640 ]] || fail "mode $(stat -c %a out/answers), not 640"
  [[ $(ls -A out) == answers ]] || fail "beside the output: $(ls -A out | tr '\n' ' ')"
  cd "$work" || exit 1
done

# A SIGCONT sent by hand to the first process, held before the commit (no
# stop came before it): the job's end, as mpirun's own SIGCONT is. The
# process dies by SIGTERM, so that mpirun exits 143 (128 + 15; a process
# that exited 146 instead would make it 146), the old output kept. Each
# process writes its pid before it becomes velmor-mpi.
case=cont-by-hand
if [[ -z $only || $case == "$only" ]]; then
  ran=$((ran + 1))
  dir=$work/$case
  mkdir -p "$dir/out"
  printf 'old\n' > "$dir/out/answers"
  cd "$dir" || exit 1
  # shellcheck disable=SC2016 # expanded by the process's own shell
  VELMOR_MPI_TEST_HOLD="before-commit:$dir/held" \
    "$mpirun" --oversubscribe --mca odls_base_sigkill_timeout 6 -np "$procs" \
    bash -c 'echo $$ > "pid.$OMPI_COMM_WORLD_RANK"; exec "$0" "$@"' "$velmor_mpi" -o out/answers ../velmor.in \
    < /dev/null 2> err &
  job=$!
  if wait_for 300 held_or_ended && [[ -e held && -s pid.0 ]]; then
    kill -CONT "$(cat pid.0)"
    end_job 60
    [[ $status == 143 ]] || fail "status $status, not 143 (the first process dead by SIGTERM)"
    [[ $(awk '/^-----/ { box = !box; next } !box' err) == "velmor: interrupted: out/answers kept" ]] ||
      fail "message '$(cat err)'"
    [[ $(cat out/answers) == old ]] || fail "the old output was not kept"
    [[ $(ls -A out) == answers ]] || fail "beside the output: $(ls -A out | tr '\n' ' ')"
  else
    fail "the job never held before the commit: $(cat err)"
    kill -KILL "$job" 2> /dev/null
    wait "$job"
    job=
  fi
  cd "$work" || exit 1
fi

# A failure, then mpirun's end of the processes left: the first process
# holds after the failure has been told and MPI closed, the others exit 1,
# and mpirun ends the first by its SIGCONT (and SIGTERM). The failure's line must stand
# alone: no "interrupted" line after it, the old output kept.
case=failed-then-ended
if [[ -z $only || $case == "$only" ]]; then
  ran=$((ran + 1))
  dir=$work/$case
  mkdir -p "$dir/out"
  printf 'old\n' > "$dir/out/answers"
  sed '2s/ .*$/ 12-3/' "$work/velmor.in" > "$dir/bad.in"
  (cd "$dir" && "$velmor" -o ref.out bad.in 2> ref.err)
  cd "$dir" || exit 1
  VELMOR_MPI_TEST_HOLD="failed:$dir/held" \
    "$mpirun" --oversubscribe --mca odls_base_sigkill_timeout 6 -np "$procs" "$velmor_mpi" -o out/answers bad.in < /dev/null 2> err &
  job=$!
  # mpirun may end the first process before it gets there (in MPI's close):
  # the line must stand alone then too.
  wait_for 300 held_or_ended || fail "the first process never held after the failure: $(cat err)"
  end_job 60
  ((status != 0)) || fail "status 0 after a failure"
  # Every line outside mpirun's boxes (a rule of dashes to the next).
  [[ $(awk '/^-----/ { box = !box; next } !box' err) == "$(cat ref.err)" ]] ||
    fail "message '$(cat err)', not velmor's '$(cat ref.err)'"
  [[ $(cat out/answers) == old ]] || fail "the old output was not kept"
  [[ $(ls -A out) == answers ]] || fail "beside the output: $(ls -A out | tr '\n' ' ')"
  cd "$work" || exit 1
fi

((ran > 0)) || { echo "no case named '$only'" >&2; exit 1; }
if ((failures)); then
  echo "$failures failures with $procs processes" >&2
  exit 1
fi
echo "interrupted jobs keep or replace the output whole on $procs processes"
