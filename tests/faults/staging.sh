# What every fault test stages, sourced by each (signals_test.sh,
# commit_test.sh, limits_test.sh, threads_test.sh, output_kinds_test.sh,
# fifos_test.sh), which run one case a run:
#
#   bash tests/faults/FILE_test.sh VELMOR CASE
#
# Every failure must end with status 1 and one line on stderr, leave velmor.out
# exactly as it was and nothing else behind in the directory. An interrupted
# run must leave nothing and die by the signal. A velmor.out that is a link, a
# FIFO or a device is written as `> velmor.out` would write it. Exits 77
# (skipped) when the machine cannot stage the fault, saying why.
#
# A file names its cases in the table `faults` (case → the function that
# stages it), then calls run_fault.
set -euo pipefail

velmor=$(realpath "$1")
binary=$velmor  # velmor itself, where $velmor may become a wrapper
case_name=$2
script=$(realpath "$0")  # the test file, which a case may run again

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
  dir=$VELMOR_FAULTS_DIR  # given by a test file to itself (disk_full in limits_test.sh)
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

# Runs velmor as run does, with success, and keeps its answers as file $1
# beside velmor.out, which is put back as it was.
answers_into() {
  run
  expect_success
  mv velmor.out "$1"
  cp velmor.out.before velmor.out
  keep=("$1")
}

# Returns 0 when file $1 holds the answers of the small input.
holds_answers() { [ "$(cat "$1")" = "$answers" ] && [ "$(wc -l < "$1")" -eq 2 ]; }

# The case named on the command line, staged by its function in the table
# `faults` of the file that sourced this one.
run_fault() {
  local stage=${faults[$case_name]:-}
  [ -n "$stage" ] || fail "no such case"
  "$stage"
  echo "ok ($case_name)"
}
