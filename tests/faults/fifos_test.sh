#!/usr/bin/env bash
# FIFOs: velmor.out a FIFO whose reader is there or comes later, the answers
# a FIFO receives before a bad token (the same on every team), and velmor.in
# a FIFO on every team.
#
#   bash fifos_test.sh VELMOR CASE
source "$(dirname "${BASH_SOURCE[0]}")/staging.sh"

# Each case and the function that stages it.
declare -A faults=(
  [fifo_with_reader]=fifo_reader
  [fifo_reader_later]=fifo_reader
  [fifo_gets_batches_before_bad_query]=fifo_gets_batches_before_bad_query
  [fifo_input_threads]=fifo_input_threads
)

fifo_reader() {
  rm velmor.out
  mkfifo velmor.out
  good_input
  rm velmor.out.before
  if [ "$case_name" = fifo_with_reader ]; then
    cat velmor.out > got &
    reader=$!
    run
  else
    # velmor waits for its reader, as `> velmor.out` would: it comes to
    # the FIFO's open and stays there (the kernel's wait_for_partner),
    # watched for up to 10 s.
    "$velmor" 2>err &
    pid=$!
    where=
    for _ in $(seq 1000); do
      # Ended: reaped by the shell (no /proc entry) or not yet (Z).
      state=$(awk '{ print $3 }' /proc/"$pid"/stat 2>/dev/null || true)
      [ -n "$state" ] && [ "$state" != Z ] || fail "velmor ended without a reader"
      where=$(cat /proc/"$pid"/wchan 2>/dev/null || true)
      [ "$where" != wait_for_partner ] || break
      sleep 0.01
    done
    if [ "$where" != wait_for_partner ]; then
      kill "$pid"
      [ "$where" != 0 ] || skip "the kernel does not show where a process waits (/proc/PID/wchan is 0)"
      fail "velmor did not come to wait at the FIFO's open in 10 s (it waits in '$where')"
    fi
    cat velmor.out > got &
    reader=$!
    status=0
    wait "$pid" || status=$?
    err=$(cat err)
    rm err
  fi
  if [ ! -p velmor.out ]; then
    kill "$reader"  # still waiting at the FIFO that velmor replaced
    fail "velmor.out is no longer a FIFO"
  fi
  wait "$reader"
  expect_success
  holds_answers got || fail "the reader got: $(cat got)"
  expect_listing . got velmor.out
}

fifo_gets_batches_before_bad_query() {
  # A bad token in the second batch: a FIFO has received the first batch's
  # answers, the same bytes on every team.
  ten_lines_input 65536 65536 > velmor.in
  velmor_args=(-j 1)
  run
  expect_success
  mv velmor.out first_batch
  [ "$(wc -l < first_batch)" -eq 65536 ] || fail "the first batch has $(wc -l < first_batch) answers"
  ten_lines_input 100000 100000 70000 > velmor.in
  expect_threaded_input
  mkfifo velmor.out
  rm velmor.out.before
  for n in 1 2 3 8; do
    detail="-j $n"
    velmor_args=(-j "$n")
    cat velmor.out > "got.$n" &
    reader=$!
    run
    if [ ! -p velmor.out ]; then
      kill "$reader"
      fail "velmor.out is no longer a FIFO"
    fi
    wait "$reader"
    [ "$status" -eq 1 ] || fail "status $status, expected 1"
    [ "$err" = "velmor: velmor.in:70012: expected k of query 70000, found 'x'" ] || fail "stderr: $err"
    cmp -s "got.$n" first_batch || fail "the reader got $(wc -l < "got.$n") lines, not the first batch's answers"
  done
  detail=
  expect_listing . velmor.out first_batch got.1 got.2 got.3 got.8
}

fifo_input_threads() {
  # velmor.in a FIFO: no size to judge it by, so the team is as asked.
  ten_lines_input 100000 100000 > good.in
  cp good.in velmor.in
  velmor_args=(-j 1)
  run
  expect_success
  mv velmor.out want.out
  rm velmor.in velmor.out.before
  mkfifo velmor.in
  for n in 1 3 8; do
    detail="-j $n"
    velmor_args=(-j "$n")
    run_fed good.in
    expect_success
    cmp -s velmor.out want.out || fail "velmor.out differs from that of -j 1 on a regular velmor.in"
  done
  detail=
  expect_listing . velmor.out want.out good.in
}

run_fault
