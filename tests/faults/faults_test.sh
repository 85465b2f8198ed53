#!/usr/bin/env bash
# Faults from outside the program, one case per run:
#
#   faults_test.sh VELMOR CASE
#
# Every failure must end with status 1 and one line on stderr, leave velmor.out
# exactly as it was and nothing else behind in the directory. An interrupted
# run must leave nothing and die by the signal. A velmor.out that is a link, a
# FIFO or a device is written as `> velmor.out` would write it. Exits 77
# (skipped) when the machine cannot stage the fault, saying why.
set -euo pipefail

velmor=$(realpath "$1")
binary=$velmor  # velmor itself, where $velmor may become a wrapper
case_name=$2

# Directories this run made, removed at its end.
made=()
cleanup() {
  local d
  for d in "${made[@]}"; do
    chattr -R -ia "$d" 2>/dev/null || true
    chmod -R u+rwx "$d" 2>/dev/null || true
    rm -rf "$d"
  done
}
trap cleanup EXIT
if [ -n "${VELMOR_FAULTS_DIR:-}" ]; then
  dir=$VELMOR_FAULTS_DIR  # given by this script to itself, see disk_full
else
  dir=$(mktemp -d "${TMPDIR:-/tmp}/velmor-faults-XXXXXX")
  made+=("$dir")
fi
# With VELMOR_SHIM (a library to preload, see shim.cpp), velmor runs with it,
# through a wrapper outside the directory under test.
shim_wrapper() {
  printf '#!/bin/sh\nLD_PRELOAD=%q ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" exec %q "$@"\n' \
    "$1" "$2" > "$wrapper_dir/velmor"
  chmod 755 "$wrapper_dir" "$wrapper_dir/velmor"
}
if [ -n "${VELMOR_SHIM:-}" ]; then
  wrapper_dir=$(mktemp -d "${TMPDIR:-/tmp}/velmor-shim-XXXXXX")
  made+=("$wrapper_dir")
  shim_wrapper "$VELMOR_SHIM" "$velmor"
  velmor=$wrapper_dir/velmor
fi
cd "$dir"
umask 022
ulimit -c 0  # signals that dump core would leave a core file here

# `detail` says which run of a case that makes several failed.
detail=
fail() {
  echo "FAIL ($case_name${detail:+, $detail}): $*" >&2
  exit 1
}
skip() {
  echo "SKIP ($case_name): $*"
  exit 77
}

# The answers of an earlier run, which no failed run may touch.
printf 'earlier answers\n-3\n' > velmor.out
cp velmor.out velmor.out.before

# One line of intercept -2^63, then N queries "1 1 1": 6 bytes of input for
# each 21-byte answer "-9223372036854775808\n".
queries_input() {
  printf '1\n-9223372036854775808 0\n%d\n' "$1"
  head -n "$2" < <(yes '1 1 1')
}

# Runs velmor here as "$@" velmor "${velmor_args[@]}" (a prefix such as a
# limit or a privilege drop); sets status and err. A case named ..._j3 runs
# velmor on three threads, where one thread writes and reads while the others
# answer.
status=0
velmor_args=()
[[ $case_name == *_j3 ]] && velmor_args=(-j 3)
run() {
  status=0
  err=$("$@" "$velmor" "${velmor_args[@]}" 2>&1 >/dev/null) || status=$?
}

# strace -f -qq "$@", with a sanitizer build's leak check off: it cannot run
# under ptrace.
traced() { ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" strace -f -qq "$@"; }

# status 1, stderr the one line "$1" (or starting with it when $2 is "prefix"),
# velmor.out as it was, no temporary file.
expect_failure() {
  [ "$status" -eq 1 ] || fail "status $status, expected 1; stderr: $err"
  [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || fail "stderr is not one line: $err"
  if [ "${2:-}" = prefix ]; then
    [[ "$err" == "$1"* ]] || fail "stderr '$err', expected '$1…'"
  else
    [ "$err" = "$1" ] || fail "stderr '$err', expected '$1'"
  fi
  expect_untouched
}

# Files a case keeps here beside velmor.out (inputs, earlier answers).
keep=()
expect_untouched() {
  cmp -s velmor.out velmor.out.before || fail "velmor.out changed"
  expect_listing . velmor.out velmor.out.before "${keep[@]}"
}

# Directory $1 holds exactly the names $2... (velmor.in aside).
expect_listing() {
  local d=$1
  shift
  local want got
  want=$(printf '%s\n' "$@" velmor.in | sort -u)
  got=$(cd "$d" && { ls -A; echo velmor.in; } | sort -u)
  [ "$got" = "$want" ] || fail "$d holds: $(echo $got), expected: $(echo $want)"
}

# Ten lines, then a query count of $1 and the first $2 of those queries, the
# k of query $3 (when given) the bad token 'x'. Query j is on line 12 + j. The
# nine-digit k make 10^5 queries more than 1 MiB, which velmor runs on its
# threads.
ten_lines_input() {
  awk -v q="$1" -v m="$2" -v bad="${3:-0}" 'BEGIN {
    print 10
    for (i = 1; i <= 10; i++) printf "%d %d\n", (i * 7919) % 1000 - 500, (i * 104729) % 2001 - 1000
    print q
    for (j = 1; j <= m; j++) {
      l = j % 10 + 1
      r = l + j % 7
      if (j == bad) printf "%d %d x\n", l, r
      else printf "%d %d %d\n", l, r, (j * 2654435761) % 1000000000 - 500000000
    }
  }'
}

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
expect_threaded_input() {
  [ "$(stat -c %s velmor.in)" -ge 1048576 ] || fail "velmor.in is under 1 MiB: velmor would run on one thread"
}

# Runs velmor as run does, velmor.in a FIFO fed with file $1 (less than a pipe
# holds, 64 KiB).
run_fed() {
  local src=$1
  shift
  cat "$src" > velmor.in &
  local feeder=$!
  run "$@"
  # Still waiting for a reader when velmor ended before opening velmor.in: a
  # reader of our own (read and write, so that its open never waits), kept
  # until the feeder is done, lets its few bytes into the pipe and it ends.
  # Not `kill $feeder`: a feeder that has ended and been reaped may have left
  # its pid to another process.
  local through
  exec {through}<>velmor.in
  wait "$feeder" 2>/dev/null || true
  exec {through}>&-
}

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

# A small good input as velmor.in, and its answers.
answers=$'-3\n1'
good_input() { printf '2\n5 1\n-3 2\n2\n1 2 1\n1 2 3\n' > velmor.in; }

# Runs velmor on the small input, velmor.out prepared by the case; status and
# err as run sets them.
run_good() {
  good_input
  rm -f velmor.out.before
  run "$@"
}

expect_success() {
  [ "$status" -eq 0 ] || fail "status $status, expected 0; stderr: $err"
  [ -z "$err" ] || fail "stderr: $err"
}

# Returns 0 when file $1 holds the answers of the small input.
holds_answers() { [ "$(cat "$1")" = "$answers" ] && [ "$(wc -l < "$1")" -eq 2 ]; }

# A user that is not root, for the cases of permissions; skips without one.
# A build in a directory that other users cannot enter (a home directory of
# mode 0700) is run from a copy that they can reach.
other_user() {
  [ "$(id -u)" -eq 0 ] || skip "needs root, to stage files of another user"
  command -v setpriv >/dev/null || skip "needs setpriv"
  id nobody >/dev/null 2>&1 || skip "needs the user nobody"
  as_nobody=(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups)
  if ! "${as_nobody[@]}" test -x "$binary" ||
    { [ -n "${VELMOR_SHIM:-}" ] && ! "${as_nobody[@]}" test -r "$VELMOR_SHIM"; }; then
    local reach
    reach=$(mktemp -d "${TMPDIR:-/tmp}/velmor-reach-XXXXXX")
    made+=("$reach")
    chmod 755 "$reach"
    cp "$binary" "$reach/velmor"
    if [ -n "${VELMOR_SHIM:-}" ]; then
      cp "$VELMOR_SHIM" "$reach/shim.so"
      shim_wrapper "$reach/shim.so" "$reach/velmor"
    else
      velmor=$reach/velmor
    fi
  fi
  "${as_nobody[@]}" test -x "$velmor" || skip "nobody cannot run $velmor (is ${TMPDIR:-/tmp} open to other users?)"
  # The case opens $dir itself to them.
  "${as_nobody[@]}" test -x "$(dirname "$dir")" ||
    skip "nobody cannot reach $(dirname "$dir") (is ${TMPDIR:-/tmp} open to other users?)"
}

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

case "$case_name" in
  file_size_limit | file_size_limit_j3)
    # velmor ignores SIGXFSZ, so a write beyond the limit fails with EFBIG.
    queries_input 200000 200000 > velmor.in   # 4 MiB of answers
    run bash -c 'ulimit -f 1024 && exec "$0" "$@"'  # 1 MiB
    expect_failure "velmor: cannot write velmor.out: File too large"
    ;;

  disk_full | disk_full_j3)
    if [ -z "${VELMOR_FAULTS_DIR:-}" ]; then
      # Again, on a 1 MiB file system in a mount namespace of its own.
      mkdir small
      status=0
      unshare --mount --propagation private bash -c \
        'mount -t tmpfs -o size=1m tmpfs "$1" 2>/dev/null || exit 77; VELMOR_FAULTS_DIR=$1 bash "$2" "$3" "$4"' \
        unshare_bash "$dir/small" "$(realpath "$0")" "$velmor" "$case_name" || status=$?
      [ "$status" -ne 77 ] || skip "cannot mount a small file system here (needs root and mount rights)"
      exit "$status"
    fi
    # 420 kB of input leave less room than the 1.4 MiB of answers, which
    # fill more than one batch.
    queries_input 70000 70000 > velmor.in
    run
    expect_failure "velmor: cannot write velmor.out: No space left on device"
    ;;

  unreadable_input)
    queries_input 1 1 > velmor.in
    chmod 000 velmor.in
    prefix=()
    if [ "$(id -u)" -eq 0 ]; then
      # Root reads any file: drop the capabilities that let it.
      prefix=(setpriv --bounding-set=-dac_override,-dac_read_search)
      "${prefix[@]}" true 2>/dev/null || skip "running as root and cannot drop CAP_DAC_OVERRIDE (setpriv)"
    fi
    ! "${prefix[@]}" cat velmor.in >/dev/null 2>&1 || skip "velmor.in stays readable after chmod 000"
    run "${prefix[@]}"
    expect_failure "velmor: cannot open velmor.in: Permission denied"
    ;;

  input_is_a_directory)
    mkdir velmor.in
    run
    expect_failure "velmor: cannot read velmor.in: Is a directory"
    ;;

  memory_cap)
    # 2.5 million lines i·x + i², every one of them on every hull of its
    # level: the tree needs far more than the cap of 200 MB.
    cap_kb=204800
    bash -c "ulimit -v $cap_kb && exec \"\$0\" --version" "$velmor" >/dev/null 2>&1 ||
      skip "velmor cannot start under a memory cap (a sanitizer build reserves more)"
    awk -v n=2500000 'BEGIN { print n; for (i = 0; i < n; i++) printf "%.0f %d\n", i * i, i; print 1; print "1 1 1" }' > velmor.in
    run bash -c "ulimit -v $cap_kb && exec \"\$0\""
    expect_failure "velmor: out of memory" prefix
    ;;

  sig*)
    # Every signal that ends the process, SIGKILL included: the answers are
    # in a file without a name, so nothing is left.
    sig=$(echo "${case_name#sig}" | tr '[:lower:]' '[:upper:]')
    interrupt "$sig"
    expect_untouched
    ;;

  symlink)
    # A chain of relative links into another directory, each target taken
    # against its own link's directory.
    mkdir results
    printf 'old answers\n' > results/today.out
    chmod 0640 results/today.out
    ln -s today.out results/latest
    rm velmor.out
    ln -s results/latest velmor.out
    run_good
    expect_success
    [ "$(readlink velmor.out)" = results/latest ] || fail "velmor.out is no longer the link"
    [ "$(readlink results/latest)" = today.out ] || fail "results/latest is no longer the link"
    holds_answers results/today.out || fail "the target holds: $(cat results/today.out)"
    [ "$(stat -c %a results/today.out)" = 640 ] || fail "mode $(stat -c %a results/today.out), expected 640"
    expect_listing . results velmor.out
    expect_listing results latest today.out
    ;;

  commit_new_name)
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
    ;;

  sync_flushes | sync_flush_fails)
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
    ;;

  sync_directory_flush_fails)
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
    ;;

  commit_by_proc_fd)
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
    ;;

  proc_link)
    # A link through /proc/self/cwd names a place in a directory, not an open
    # descriptor: the file it reaches is replaced in its directory, and a
    # failed run leaves it whole.
    printf 'old answers\n' > target
    rm velmor.out velmor.out.before
    ln -s /proc/self/cwd/target velmor.out
    printf '1\n1 1\n1\n1 1 x\n' > velmor.in
    run
    [ "$status" -eq 1 ] || fail "status $status, expected 1; stderr: $err"
    [ "$(cat target)" = "old answers" ] || fail "a failed run changed the target: $(cat target)"
    expect_listing . target velmor.out
    run_good
    expect_success
    holds_answers target || fail "the target holds: $(cat target)"
    [ "$(readlink velmor.out)" = /proc/self/cwd/target ] || fail "velmor.out is no longer the link"
    expect_listing . target velmor.out
    ;;

  dangling_link)
    mkdir results
    rm velmor.out
    ln -s results/new.out velmor.out
    run_good
    expect_success
    [ "$(readlink velmor.out)" = results/new.out ] || fail "velmor.out is no longer the link"
    holds_answers results/new.out || fail "the target holds: $(cat results/new.out)"
    [ "$(stat -c %a results/new.out)" = 644 ] || fail "mode $(stat -c %a results/new.out), expected 644 (umask 022)"
    expect_listing . results velmor.out
    expect_listing results new.out
    ;;

  fifo_with_reader | fifo_reader_later)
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
    ;;

  dev_full)
    rm velmor.out
    ln -s /dev/full velmor.out
    run_good
    [ "$status" -eq 1 ] || fail "status $status, expected 1"
    [ "$err" = "velmor: cannot write velmor.out: No space left on device" ] || fail "stderr: $err"
    [ "$(readlink velmor.out)" = /dev/full ] || fail "velmor.out is no longer the link"
    expect_listing . velmor.out
    ;;

  dev_null)
    rm velmor.out
    ln -s /dev/null velmor.out
    run_good
    expect_success
    [ "$(readlink velmor.out)" = /dev/null ] && [ -c /dev/null ] || fail "velmor.out or /dev/null replaced"
    expect_listing . velmor.out
    ;;

  dev_stdout)
    rm velmor.out
    ln -s /dev/stdout velmor.out
    good_input
    rm velmor.out.before
    status=0
    "$velmor" 2>err | cat > got || status=$?
    err=$(cat err)
    rm err
    expect_success
    holds_answers got || fail "standard output got: $(cat got)"
    [ "$(readlink velmor.out)" = /dev/stdout ] || fail "velmor.out is no longer the link"
    expect_listing . got velmor.out
    ;;

  write_protected)
    # 0444 and root's, in a directory that the user running velmor can write.
    other_user
    chmod 0777 .
    good_input
    chmod 0444 velmor.out
    run "${as_nobody[@]}"
    expect_failure "velmor: cannot write velmor.out: Permission denied"
    [ "$(stat -c '%a %u' velmor.out)" = "444 0" ] || fail "velmor.out now $(stat -c '%a %u' velmor.out)"
    ;;

  sticky_other_user)
    # A sticky, world-writable directory of root's, velmor.out of a third user
    # with mode 0666: `>` could write it, the rename cannot replace it. Refused
    # before any work, bad input and all.
    other_user
    chmod 1777 .
    chown 54321 velmor.out
    chmod 0666 velmor.out
    printf '1\nx 0\n' > velmor.in
    run "${as_nobody[@]}"
    expect_failure "velmor: cannot write velmor.out: Operation not permitted"
    [ "$(stat -c '%a %u' velmor.out)" = "666 54321" ] || fail "velmor.out now $(stat -c '%a %u' velmor.out)"
    ;;

  append_only | immutable)
    # chattr +a or +i: no rename replaces the file, whoever runs velmor.
    command -v chattr >/dev/null || skip "needs chattr"
    flag=+a
    [ "$case_name" = immutable ] && flag=+i
    chattr "$flag" velmor.out 2>/dev/null || skip "cannot set $flag on this file system"
    printf '1\nx 0\n' > velmor.in
    run
    chattr -ia velmor.out
    expect_failure "velmor: cannot write velmor.out: Operation not permitted"
    ;;

  directory_not_writable)
    # velmor.out is the user's, its directory is not: no new file can be made.
    other_user
    chmod 0755 .
    good_input
    chown nobody velmor.out
    run "${as_nobody[@]}"
    expect_failure "velmor: cannot write velmor.out: cannot create a file in '.': Permission denied"
    ;;

  output_checked_first)
    # velmor.out's problems come before any work, bad input included: here a
    # link into a directory that does not exist.
    rm velmor.out velmor.out.before
    ln -s missing/today.out velmor.out
    printf '1\nx 0\n' > velmor.in
    run
    [ "$status" -eq 1 ] || fail "status $status, expected 1"
    [ "$err" = "velmor: cannot write velmor.out: cannot create a file in 'missing': No such file or directory" ] ||
      fail "stderr: $err"
    [ "$(readlink velmor.out)" = missing/today.out ] || fail "velmor.out is no longer the link"
    expect_listing . velmor.out
    ;;

  help_to_full | version_to_closed)
    status=0
    if [ "$case_name" = help_to_full ]; then
      "$velmor" --help >/dev/full 2>err || status=$?
      want="velmor: write error: No space left on device"
    else
      "$velmor" --version >&- 2>err || status=$?
      want="velmor: write error: Bad file descriptor"
    fi
    err=$(cat err)
    rm err
    [ "$status" -eq 1 ] || fail "status $status, expected 1"
    [ "$err" = "$want" ] || fail "stderr '$err', expected '$want'"
    expect_untouched
    ;;

  bad_query_beats_write_failure)
    # The first batch's write fails, the second batch holds a bad token: the
    # token is what velmor reports, on every team. Without the token the same
    # runs report the write, so the write does fail there.
    ten_lines_input 100000 100000 > good.in
    ten_lines_input 100000 100000 70000 > bad.in
    keep=(good.in bad.in)
    cp bad.in velmor.in
    expect_threaded_input
    bad="velmor: velmor.in:70012: expected k of query 70000, found 'x'"
    for n in 1 2 3 8; do
      velmor_args=(-j "$n")
      for input in good bad; do
        cp "$input.in" velmor.in
        [ "$input" = bad ] && want=$bad || want="velmor: cannot write velmor.out: File too large"
        detail="-j $n, $input input, regular velmor.out of at most 1 KiB"
        run bash -c 'ulimit -f 1 && exec "$0" "$@"'
        expect_failure "$want"

        [ "$input" = bad ] && want=$bad || want="velmor: cannot write velmor.out: No space left on device"
        detail="-j $n, $input input, velmor.out a link to /dev/full"
        mv velmor.out velmor.out.kept
        ln -s /dev/full velmor.out
        run
        [ "$status" -eq 1 ] || fail "status $status, expected 1"
        [ "$err" = "$want" ] || fail "stderr '$err', expected '$want'"
        [ "$(readlink velmor.out)" = /dev/full ] || fail "velmor.out is no longer the link"
        rm velmor.out
        mv velmor.out.kept velmor.out
        expect_untouched
      done
    done
    detail=
    ;;

  fifo_gets_batches_before_bad_query)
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
    ;;

  fifo_input_threads)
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
    ;;

  file_size_limit_bad_query_j3)
    # As file_size_limit, with a bad token in the second batch: three threads
    # report it as one does, not the first batch's failed write.
    queries_input 200000 200000 | sed '100003s/.*/1 1 x/' > velmor.in
    expect_threaded_input
    want="velmor: velmor.in:100003: expected k of query 100000, found 'x'"
    velmor_args=(-j 1)
    run bash -c 'ulimit -f 1024 && exec "$0" "$@"'
    detail="-j 1"
    expect_failure "$want"
    alone=$err
    velmor_args=(-j 3)
    run bash -c 'ulimit -f 1024 && exec "$0" "$@"'
    detail="-j 3"
    expect_failure "$want"
    [ "$err" = "$alone" ] || fail "stderr '$err', -j 1 '$alone'"
    ;;

  commit_signal | commit_signal_named)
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
    run
    expect_success
    mv velmor.out new.out
    cp velmor.out.before velmor.out
    keep=(new.out)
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
    kill -s TERM "$pid"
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
    ;;

  killed_at_commit | killed_at_commit_new)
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
    ;;

  threads_cannot_start)
    # Under a memory cap the threads' stacks may not fit: velmor then runs on
    # the threads it could start, or fails with a message of its own.
    bash -c 'ulimit -v 400000 && exec "$0" --version' "$velmor" >/dev/null 2>&1 ||
      skip "velmor cannot start under a memory cap (a sanitizer build reserves more)"
    random_input 1000000 1000
    velmor_args=(-j 1)
    run
    expect_success
    mv velmor.out want.out
    cp velmor.out.before velmor.out
    keep=(want.out)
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
    ;;

  threads_under_memory_limit)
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
    ;;

  thread_cap)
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
    ;;

  *)
    fail "no such case"
    ;;
esac
echo "ok ($case_name)"
