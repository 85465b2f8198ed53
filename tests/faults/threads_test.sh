#!/usr/bin/env bash
# Threads under limits: threads that cannot start under a memory cap, -j 8
# under an address-space limit wherever -j 1 runs, and never more threads
# than the processors.
#
#   bash threads_test.sh VELMOR CASE
source "$(dirname "${BASH_SOURCE[0]}")/staging.sh"

# $1 random lines and $2 random queries as velmor.in: velmor-gen's when the
# build names it (VELMOR_GEN), else alike from awk.
random_input() {
  if [ -x "${VELMOR_GEN:-}" ]; then
    "$VELMOR_GEN" random "$1" "$2" 1 > velmor.in
  else
    awk -v n="$1" -v q="$2" 'BEGIN {
      srand(1)
      print n
      for (i = 0; i < n; i++) printf "%d %d\n", int(rand() * 2e9) - 1e9, int(rand() * 2e9) - 1e9
      print q
      for (j = 0; j < q; j++) {
        l = int(rand() * n) + 1
        printf "%d %d %d\n", l, l + int(rand() * (n - l + 1)), int(rand() * 2e6) - 1e6
      }
    }' > velmor.in
  fi
}

# A velmor.in from 1 MiB on, so that the run is on several threads.

# After a run that may run out of memory: the answers of file $1, or a failure
# of velmor's own (one line, status 1, velmor.out untouched). A success's
# velmor.out is put back as it was.
expect_answers_or_own_failure() {
  if [ "$status" -eq 0 ]; then
    [ -z "$err" ] || fail "stderr: $err"
    cmp -s velmor.out "$1" || fail "velmor.out differs from the answers of -j 1"
    cp velmor.out.before velmor.out
  else
    expect_failure "velmor: " prefix
  fi
}

# Runs velmor in the background as run does, reading its thread count in /proc
# until it ends; sets most_threads, status and err.
run_sampled() {
  "$@" "$velmor" "${velmor_args[@]}" 2>err &
  local pid=$! key value rest state
  most_threads=0
  while kill -0 "$pid" 2>/dev/null; do
    state=
    while read -r key value rest; do
      case $key in
        State:) state=$value ;;
        Threads:) [ "$value" -le "$most_threads" ] || most_threads=$value ;;
      esac
    done 2>/dev/null < /proc/"$pid"/status || true
    [ "$state" != Z ] || break
  done
  status=0
  wait "$pid" || status=$?
  err=$(cat err)
  rm err
}

# Each case and the function that stages it.
declare -A faults=(
  [threads_cannot_start]=threads_cannot_start
  [threads_under_memory_limit]=threads_under_memory_limit
  [thread_cap]=thread_cap
)

threads_cannot_start() {
  # Under a memory cap the threads' stacks may not fit: velmor then runs on
  # the threads it could start, or fails with a message of its own.
  bash -c 'ulimit -v 400000 && exec "$0" --version' "$velmor" >/dev/null 2>&1 ||
    skip "velmor cannot start under a memory cap (a sanitizer build reserves more)"
  random_input 1000000 1000
  velmor_args=(-j 1)
  answers_into want.out
  velmor_args=(-j 8)
  detail="10^6 lines, -j 8, ulimit -v 400000"
  run bash -c 'ulimit -v 400000 && exec "$0" "$@"'
  [ "$status" -eq 0 ] || echo "note ($detail): $err"
  expect_answers_or_own_failure want.out

  # A tiny velmor.in through a FIFO, on as many threads as asked: the
  # lowest cap that one thread runs it under leaves no room for another's
  # stack.
  rm velmor.in want.out
  keep=(good.in)
  printf '2\n5 1\n-3 2\n2\n1 2 1\n1 2 3\n' > good.in
  mkfifo velmor.in
  velmor_args=(-j 1)
  low=1000 high=400000
  while [ $((high - low)) -gt 16 ]; do
    cap=$(((low + high) / 2))
    run_fed good.in bash -c "ulimit -v $cap && exec \"\$0\" \"\$@\""
    if [ "$status" -eq 0 ]; then
      high=$cap
      cp velmor.out.before velmor.out
    else
      low=$cap
    fi
  done
  velmor_args=(-j 8)
  detail="-j 8, ulimit -v $high, where -j 1 just runs"
  if command -v strace >/dev/null; then
    # strace outside the cap counts the threads started.
    run_fed good.in strace -f -qq -o clones -e trace=clone,clone3 bash -c "ulimit -v $high && exec \"\$0\" \"\$@\""
    started=$(grep -cE 'clone.*= [1-9][0-9]*$' clones || true)
    rm clones
    [ "$started" -eq 0 ] || fail "$started threads started: the cap does not keep them off"
  else
    run_fed good.in bash -c "ulimit -v $high && exec \"\$0\" \"\$@\""
  fi
  expect_success
  holds_answers velmor.out || fail "velmor.out holds: $(cat velmor.out)"
  cp velmor.out.before velmor.out

  # Caps from there up by 1 MiB, where some threads start and others do
  # not, or their memory does not fit.
  for step in $(seq 1 48); do
    cap=$((high + step * 1024))
    detail="-j 8, ulimit -v $cap"
    run_fed good.in bash -c "ulimit -v $cap && exec \"\$0\" \"\$@\""
    if [ "$status" -eq 0 ]; then
      expect_success
      holds_answers velmor.out || fail "velmor.out holds: $(cat velmor.out)"
      cp velmor.out.before velmor.out
    else
      expect_failure "velmor: " prefix
    fi
  done
  detail=
}

threads_under_memory_limit() {
  # Under a limit on the address space, -j 8 runs wherever -j 1 does, with
  # the same answers: at -j 1's smallest limit (found by bisection) and a
  # little above it, the threads that would not fit are never started.
  # Random lines (hulls of a few entries) and lines that are all on every
  # hull of their level (the tree as large as it gets).
  bash -c 'ulimit -v 400000 && exec "$0" --version' "$velmor" >/dev/null 2>&1 ||
    skip "velmor cannot start under a memory cap (a sanitizer build reserves more)"
  rm velmor.out.before
  # velmor -j $1 under a limit of $2 kB into j$1.out; its status.
  limited() {
    rm -f "j$1.out"
    bash -c 'ulimit -v "$0" && exec "$@"' "$2" "$velmor" -j "$1" -o "j$1.out" velmor.in 2>err
  }
  # Each row: the lines, and the limit in kB that -j 1 must run under (-:
  # none), twice the peak resident size and 64 MB for random lines.
  while read -r lines j1_under; do
    if [ "$lines" = random ]; then
      random_input 1000000 100000
    elif [ -x "${VELMOR_GEN:-}" ]; then
      "$VELMOR_GEN" envelope 1000000 100000 1 > velmor.in
    else
      awk 'BEGIN { n = 1000000; q = 100000; srand(2); print n
        for (i = 0; i < n; i++) printf "%.0f %d\n", i * i, i
        print q
        for (j = 0; j < q; j++) { l = int(rand() * n) + 1; printf "%d %d %d\n", l, l + int(rand() * (n - l + 1)), -2 * l }
      }' > velmor.in
    fi
    "$velmor" -j 1 -o want.out velmor.in || fail "$lines lines: -j 1 without a limit failed"
    if [ "$j1_under" != - ]; then
      detail="$lines lines, -j 1, ulimit -v $j1_under"
      limited 1 "$j1_under" || fail "status $?: $(cat err)"
      cmp -s j1.out want.out || fail "other answers"
    fi
    # -j 1's smallest limit to within 1 MB, in 11 steps at most.
    low=16000 high=2000000
    detail="$lines lines, -j 1, ulimit -v $high"
    limited 1 "$high" || fail "status $?: $(cat err)"
    for _ in $(seq 11); do
      [ $((high - low)) -gt 1000 ] || break
      cap=$(((low + high) / 2))
      if limited 1 "$cap" && cmp -s j1.out want.out; then high=$cap; else low=$cap; fi
    done
    echo "note ($lines lines): -j 1 runs under ulimit -v $high, not $low"
    for percent in 100 110 125 150; do
      cap=$((high * percent / 100))
      detail="$lines lines, -j 8, ulimit -v $cap ($percent% of -j 1's smallest)"
      limited 8 "$cap" || fail "status $?: $(cat err)"
      [ ! -s err ] || fail "stderr: $(cat err)"
      cmp -s j8.out want.out || fail "the answers differ from -j 1's"
    done
    detail=
    rm -f velmor.in want.out j1.out j8.out err
  done <<'ROWS'
random 184000
envelope -
ROWS
}

thread_cap() {
  # Never more threads than the processors velmor may run on (the main
  # thread among them; one more allowed), however many are asked for.
  [[ $("$velmor" --version) != *"built without threads"* ]] ||
    skip "velmor is built without threads (no oneTBB): -j N runs on one"
  procs=$(nproc)
  random_input 1000000 10000000
  rm velmor.out.before
  velmor_args=(-j 1024)
  detail="-j 1024"
  run_sampled
  expect_success
  [ "$most_threads" -le $((procs + 1)) ] || fail "$most_threads threads on $procs processors"
  [ "$procs" -eq 1 ] || [ "$most_threads" -gt 1 ] || fail "one thread on $procs processors"
  # Settings of other thread libraries bind nothing of velmor's.
  velmor_args=(-j 0)
  detail="-j 0, OMP_PROC_BIND=true OMP_PLACES=cores"
  run_sampled env OMP_PROC_BIND=true OMP_PLACES=cores
  expect_success
  [ "$procs" -eq 1 ] || [ "$most_threads" -gt 1 ] || fail "one thread on $procs processors"
  [ "$most_threads" -le $((procs + 1)) ] || fail "$most_threads threads on $procs processors"
  detail=
}

run_fault
