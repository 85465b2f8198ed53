#!/usr/bin/env bash
# A run ended by a signal, each signal that ends a process (SIGKILL
# included), in the middle of its output: it dies by that signal and leaves
# velmor.out as it was, nothing beside it.
#
#   bash signals_test.sh VELMOR CASE
source "$(dirname "${BASH_SOURCE[0]}")/staging.sh"

# A shell sees a process killed by signal N as status 128 + N; velmor itself
# only ever exits with 0, 1 or 2.
signal_status() { echo $((128 + $(kill -l "$1"))); }

# Whether process $1 has answers in a file it writes in this directory (named
# or not: an unnamed file shows in /proc as "DIR/#INODE (deleted)").
writing_answers() {
  local here fd target
  here=$(pwd -P)
  for fd in /proc/"$1"/fd/*; do
    target=$(readlink "$fd" 2>/dev/null) || continue
    [[ "$target" == "$here/"* && "$target" != "$here/velmor.in" ]] || continue
    [ "$(stat -L -c %s "$fd" 2>/dev/null || echo 0)" -gt 0 ] && return 0
  done
  return 1
}

# Starts velmor with a pipe as velmor.in and a query count of 2^31 - 1, and
# feeds it queries until answers reach the file it writes: velmor is then in
# the middle of its output, working or waiting for input, whatever its batch
# and buffer sizes. Then sends signal $1.
interrupt() {
  mkfifo velmor.in
  # Default dispositions: a background job of a non-interactive shell would
  # otherwise start with SIGINT and SIGQUIT ignored, and velmor keeps ignored
  # signals ignored.
  # A sanitizer build catches SIGSEGV, SIGBUS and SIGFPE to report them:
  # switched off, so that the signal's own action is what is checked.
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}handle_segv=0:handle_sigbus=0:handle_sigfpe=0" \
    env --default-signal "$velmor" 2>err &
  local pid=$!
  exec 3>velmor.in  # waits until velmor opens its end
  queries_input 2147483647 0 >&3
  local chunks=0
  until writing_answers "$pid"; do
    [ "$chunks" -lt 200 ] || fail "no answers written after 10 million queries"
    head -n 50000 < <(yes '1 1 1') >&3
    chunks=$((chunks + 1))
  done
  kill -s "$1" "$pid"
  status=0
  wait "$pid" || status=$?
  exec 3>&-
  err=$(cat err)
  rm -f err velmor.in
  [ "$status" -eq "$(signal_status "$1")" ] || fail "status $status, expected $(signal_status "$1") (killed by SIG$1)"
  [ -z "$err" ] || fail "stderr: $err"
}

# Each case and the function that stages it.
declare -A faults=()
# sigNAME: the signal SIGNAME.
[[ $case_name != sig* ]] || faults[$case_name]=signal_ends_the_run

signal_ends_the_run() {
  # Every signal that ends the process, SIGKILL included: the answers are
  # in a file without a name, so nothing is left.
  sig=$(echo "${case_name#sig}" | tr '[:lower:]' '[:upper:]')
  interrupt "$sig"
  expect_untouched
}

run_fault
