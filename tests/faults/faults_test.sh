#!/usr/bin/env bash
# Faults from outside the program, one case per run:
#
#   faults_test.sh VELMOR CASE
#
# Every failure must end with status 1 and one line on stderr, leave velmor.out
# exactly as it was and no temporary .velmor.out.* behind. An interrupted run
# must remove its temporary file and die by the signal. Exits 77 (skipped) when
# the machine cannot stage the fault, saying why.
set -euo pipefail

velmor=$(realpath "$1")
case_name=$2

if [ -n "${VELMOR_FAULTS_DIR:-}" ]; then
  dir=$VELMOR_FAULTS_DIR  # given by this script to itself, see disk_full
else
  dir=$(mktemp -d "${TMPDIR:-/tmp}/velmor-faults-XXXXXX")
  cleanup() {
    chmod -R u+rwx "$dir" 2>/dev/null || true
    rm -rf "$dir"
  }
  trap cleanup EXIT
fi
cd "$dir"

fail() {
  echo "FAIL ($case_name): $*" >&2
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

# Runs velmor here as "$@" velmor (a prefix such as a limit or a privilege
# drop); sets status and err.
status=0
run() {
  status=0
  err=$("$@" "$velmor" 2>&1 >/dev/null) || status=$?
}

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

expect_untouched() {
  cmp -s velmor.out velmor.out.before || fail "velmor.out changed"
  local left
  left=$(find . -maxdepth 1 -name '.velmor.out.*' | head -n 1)
  [ -z "$left" ] || fail "temporary file $left left behind"
}

# A shell sees a process killed by signal N as status 128 + N; velmor itself
# only ever exits with 0, 1 or 2.
signal_status() { echo $((128 + $(kill -l "$1"))); }

# The temporary file, once it holds answers.
temp_with_answers() {
  local temp
  temp=$(find . -maxdepth 1 -name '.velmor.out.*' -size +0 | head -n 1)
  [ -n "$temp" ]
}

# Starts velmor with a pipe as velmor.in and a query count of 2^31 - 1, and
# feeds it queries until answers reach its temporary file: velmor is then in
# the middle of its output, working or waiting for input, whatever its batch
# and buffer sizes. Then sends signal $1.
interrupt() {
  mkfifo velmor.in
  # Default dispositions: a background job of a non-interactive shell would
  # otherwise start with SIGINT ignored, and velmor keeps ignored signals ignored.
  env --default-signal=INT,TERM,HUP "$velmor" 2>err &
  local pid=$!
  exec 3>velmor.in  # waits until velmor opens its end
  queries_input 2147483647 0 >&3
  local chunks=0
  until temp_with_answers; do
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
  file_size_limit)
    # velmor ignores SIGXFSZ, so a write beyond the limit fails with EFBIG.
    queries_input 200000 200000 > velmor.in  # 4 MiB of answers
    run bash -c 'ulimit -f 1024 && exec "$0"'  # 1 MiB
    expect_failure "velmor: cannot write velmor.out: File too large"
    ;;

  disk_full)
    if [ -z "${VELMOR_FAULTS_DIR:-}" ]; then
      # Again, on a 1 MiB file system in a mount namespace of its own.
      mkdir small
      status=0
      unshare --mount --propagation private bash -c \
        'mount -t tmpfs -o size=1m tmpfs "$1" 2>/dev/null || exit 77; VELMOR_FAULTS_DIR=$1 bash "$2" "$3" disk_full' \
        unshare_bash "$dir/small" "$(realpath "$0")" "$velmor" || status=$?
      [ "$status" -ne 77 ] || skip "cannot mount a small file system here (needs root and mount rights)"
      exit "$status"
    fi
    # 300 kB of input leave less room than the 1 MiB of answers.
    queries_input 50000 50000 > velmor.in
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

  sigint | sigterm | sighup)
    sig=$(echo "${case_name#sig}" | tr '[:lower:]' '[:upper:]')
    interrupt "$sig"
    expect_untouched
    ;;

  sigkill)
    # No cleanup is possible, but velmor.out is only ever replaced whole.
    interrupt KILL
    cmp -s velmor.out velmor.out.before || fail "velmor.out changed"
    ;;

  *)
    fail "no such case"
    ;;
esac
echo "ok ($case_name)"
