#!/usr/bin/env bash
# The commit: the new file's name (none where velmor.out did not exist), the
# flushes of --sync and their failures, the link through /proc/self/fd, a
# signal held off while the commit runs, SIGKILL where the commit can be cut.
#
#   bash commit_test.sh VELMOR CASE
source "$(dirname "${BASH_SOURCE[0]}")/staging.sh"

# strace -f -qq "$@", with a sanitizer build's leak check off: it cannot run
# under ptrace.
traced() { ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" strace -f -qq "$@"; }

# Each case and the function that stages it.
declare -A faults=(
  [commit_new_name]=commit_new_name
  [sync_flushes]=sync_flush
  [sync_flush_fails]=sync_flush
  [sync_directory_flush_fails]=sync_directory_flush_fails
  [commit_by_proc_fd]=commit_by_proc_fd
  [commit_signal]=commit_signal
  [commit_signal_named]=commit_signal
  [killed_at_commit]=killed_at_commit
  [killed_at_commit_new]=killed_at_commit
)

commit_new_name() {
  # Where velmor.out does not exist, the unnamed file takes its name in one
  # call: no other name is ever made, so nothing can be left. Where it does,
  # a name of its own then the rename.
  command -v strace >/dev/null || skip "needs strace"
  good_input
  rm velmor.out velmor.out.before
  status=0
  traced -e trace=linkat,link,rename,renameat,renameat2 -o trace "$velmor" 2>/dev/null || status=$?
  [ "$status" -eq 0 ] || fail "status $status"
  holds_answers velmor.out || fail "velmor.out holds: $(cat velmor.out)"
  grep -q 'O_TMPFILE\|linkat' trace || skip "no unnamed file here"
  grep -q 'linkat(.*"velmor.out"' trace || fail "no link straight to velmor.out: $(cat trace)"
  ! grep -q '\.velmor\.out\.' trace || fail "a temporary name was made: $(cat trace)"
  ! grep -q 'rename' trace || fail "a rename where nothing was replaced: $(cat trace)"
  traced -e trace=linkat,rename,renameat,renameat2 -o trace "$velmor" 2>/dev/null || fail "second run failed"
  grep -q 'rename.*"velmor.out"' trace || fail "no rename onto the existing velmor.out: $(cat trace)"
  rm trace
  expect_listing . velmor.out
}

sync_flush() {
  # --sync: the new file flushed before the rename, the directory after; a
  # flush that fails keeps the old file and leaves nothing.
  command -v strace >/dev/null || skip "needs strace"
  good_input
  status=0
  if [ "$case_name" = sync_flushes ]; then
    rm velmor.out.before
    traced -e trace=fsync,rename,linkat -o trace "$velmor" --sync 2>/dev/null || status=$?
    [ "$status" -eq 0 ] || fail "status $status"
    holds_answers velmor.out || fail "velmor.out holds: $(cat velmor.out)"
    order=$(grep -oE '^[0-9]+ +(fsync|rename|linkat)' trace | awk '{print $2}' | tr '\n' ' ')
    [[ $order == *"fsync "*"rename "*"fsync "* ]] || fail "expected fsync, rename, fsync; the trace: $order"
    rm trace
    expect_listing . velmor.out
  else
    err=$(traced -o /dev/null -e trace=fsync -e inject=fsync:error=EIO:when=1 "$velmor" --sync 2>&1 >/dev/null) ||
      status=$?
    expect_failure "velmor: cannot write velmor.out: Input/output error"
  fi
}

sync_directory_flush_fails() {
  # --sync with the flush of the directory failing after the rename (the
  # shim): the message says what failed, and OUTPUT holds the new answers,
  # whether it existed or not, the new file unnamed or named, in the current
  # directory or in the one -o names.
  [ -n "${VELMOR_SHIM:-}" ] || skip "needs the shim (VELMOR_SHIM)"
  good_input
  rm velmor.out.before
  mkdir sub
  for named in no yes; do
    for present in no yes; do
      for out in velmor.out sub/answers.txt; do
        detail="named: $named, present: $present, -o $out"
        if [ "$present" = yes ]; then printf 'earlier answers\n' > "$out"; else rm -f "$out"; fi
        dir_named=.
        [ "$out" = velmor.out ] || dir_named=sub
        status=0
        err=$(
          [ "$named" = no ] || export VELMOR_SHIM_NO_TMPFILE=1
          VELMOR_SHIM_FAIL_DIRECTORY_FSYNC=1 "$velmor" --sync -o "$out" 2>&1 >/dev/null
        ) || status=$?
        [ "$status" -eq 1 ] || fail "status $status, expected 1; stderr: $err"
        [ "$err" = "velmor: cannot flush the directory of $out ('$dir_named'): Input/output error" ] ||
          fail "stderr '$err'"
        holds_answers "$out" || fail "$out holds: $(cat "$out")"
      done
    done
  done
  detail=
  expect_listing . velmor.out sub
  expect_listing sub answers.txt
}

commit_by_proc_fd() {
  # Linking the unnamed file by its descriptor refused (the shim): the
  # commit links it through /proc/self/fd instead, velmor.out absent or not.
  command -v strace >/dev/null || skip "needs strace"
  [ -n "${VELMOR_SHIM:-}" ] || skip "needs the shim (VELMOR_SHIM)"
  good_input
  rm velmor.out.before
  for present in no yes; do
    [ "$present" = yes ] || rm -f velmor.out
    status=0
    traced -e trace=linkat,rename -o trace "$velmor" 2>/dev/null || status=$?
    [ "$status" -eq 0 ] || fail "status $status (velmor.out present: $present)"
    holds_answers velmor.out || fail "velmor.out holds: $(cat velmor.out) (present: $present)"
    grep -q 'linkat(AT_FDCWD, "/proc/self/fd/' trace || fail "no link through /proc/self/fd: $(cat trace)"
    rm trace
    expect_listing . velmor.out
  done
}

commit_signal() {
  # SIGTERM while strace holds the commit's first step (the link of the
  # unnamed file, or the rename of the named one): velmor holds the signal
  # off until the commit is done, so it dies with the new answers in place
  # and no name left, or exits 0; never a half-done commit.
  command -v strace >/dev/null || skip "needs strace"
  command -v pgrep >/dev/null || skip "needs pgrep"
  # Three answers from 70000 lines: over 1 MiB, so the run is on its threads.
  awk 'BEGIN { n = 70000; print n; for (i = 1; i <= n; i++) printf "%d %d\n", 100000000000 - i * 1000, i % 5000 - 2500
               print 3; print "1 70000 1"; print "5 600 -3"; print "70000 70000 9" }' > velmor.in
  expect_threaded_input
  velmor_args=(-j 8)
  answers_into new.out
  trace=(-e trace=linkat -e inject=linkat:delay_enter=2000000)
  held='^linkat\('
  if [ "$case_name" = commit_signal_named ]; then
    # No unnamed file: the main thread's open of one fails. Counted in a
    # run like the held one, which makes the same opens before it.
    strace -qq -o dry -e trace=openat "$velmor" -j 8 2>/dev/null || fail "the run under strace failed"
    nth=$(grep -n O_TMPFILE dry | head -n 1 | cut -d: -f1)
    rm dry
    cp velmor.out.before velmor.out
    [ -n "$nth" ] || skip "velmor opens no unnamed file here"
    trace=(-e trace=openat,rename,renameat,renameat2 -e "inject=openat:error=EOPNOTSUPP:when=$nth"
           -e inject=rename,renameat,renameat2:delay_enter=2000000)
    held='^rename(at2?)?\('
  fi
  strace -qq -o trace "${trace[@]}" "$velmor" -j 8 2>err &
  tracer=$!
  pid=
  # Held: the call's line is there without its result (paths hold no '=').
  for _ in $(seq 1000); do
    [ -n "$pid" ] || pid=$(pgrep -P "$tracer" || true)
    [ -n "$pid" ] && grep -qE "${held}[^=]*\$" trace 2>/dev/null && break
    kill -0 "$tracer" 2>/dev/null || break
    sleep 0.01
  done
  grep -qE "${held}[^=]*\$" trace 2>/dev/null || { wait "$tracer" || true; fail "the commit was never held: $(cat trace)"; }
  # On a starved machine the hold can end before the signal is sent: velmor
  # has then exited 0, which the checks below accept as they would a
  # signal that came after the commit.
  kill -s TERM "$pid" 2>/dev/null || true
  wait "$tracer" || true
  if [ "$case_name" = commit_signal_named ]; then
    grep -q 'O_TMPFILE.*(INJECTED)' trace || fail "the unnamed file's open was not the one failed: $(cat trace)"
  fi
  end=$(tail -n 1 trace)
  [ "$end" = "+++ killed by SIGTERM +++" ] || [ "$end" = "+++ exited with 0 +++" ] ||
    fail "velmor ended: $end"
  [ -z "$(cat err)" ] || fail "stderr: $(cat err)"
  cmp -s velmor.out new.out || cmp -s velmor.out velmor.out.before ||
    fail "velmor.out holds neither the old nor the new answers"
  expect_listing . velmor.out velmor.out.before new.out trace err
}

killed_at_commit() {
  # SIGKILL where the commit can be cut: where velmor.out exists, the new
  # file is linked as .velmor.out.XXXXXX and then renamed onto it; killed
  # at that rename, the old velmor.out stays whole and the linked name stays
  # beside it. Where velmor.out does not exist, the link itself names it:
  # killed there, nothing is left. (strace skips the call it kills at.)
  command -v strace >/dev/null || skip "needs strace"
  good_input
  if [ "$case_name" = killed_at_commit ]; then
    inject='-e inject=rename,renameat,renameat2:signal=KILL:error=EINTR'
  else
    rm velmor.out velmor.out.before
    inject='-e inject=linkat:signal=KILL:error=EINTR'
  fi
  status=0
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" strace -qq -o trace -e trace=linkat,rename,renameat,renameat2 \
    $inject "$velmor" 2>err || status=$?
  [ "$(tail -n 1 trace)" = "+++ killed by SIGKILL +++" ] || fail "velmor ended: $(tail -n 1 trace)"
  # The call cut is the last one traced, its result never known.
  grep -qE '^(linkat|rename|renameat|renameat2)\(.* = \?$' trace || fail "no call was cut: $(cat trace)"
  [ -z "$(cat err)" ] || fail "stderr: $(cat err)"
  if [ "$case_name" = killed_at_commit ]; then
    cmp -s velmor.out velmor.out.before || fail "velmor.out changed"
    left=$(ls -A | grep -E '^\.velmor\.out\.[A-Za-z0-9]{6}$' || true)
    [ -n "$left" ] || fail "no linked new file beside velmor.out: $(ls -A)"
    holds_answers "$left" || fail "$left does not hold the new answers"
    expect_listing . velmor.out velmor.out.before trace err "$left"
  else
    expect_listing . trace err
  fi
}

run_fault
