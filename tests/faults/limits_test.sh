#!/usr/bin/env bash
# Full disks and limits: a file size limit and a full file system (on one
# thread and on three), a memory cap, velmor.in unreadable or a directory,
# --help and --version unable to write, and which failure a run reports when
# a write fails and a later batch holds a bad token.
#
#   bash limits_test.sh VELMOR CASE
source "$(dirname "${BASH_SOURCE[0]}")/staging.sh"

# Each case and the function that stages it.
declare -A faults=(
  [file_size_limit]=file_size_limit
  [file_size_limit_j3]=file_size_limit
  [disk_full]=disk_full
  [disk_full_j3]=disk_full
  [unreadable_input]=unreadable_input
  [input_is_a_directory]=input_is_a_directory
  [memory_cap]=memory_cap
  [help_to_full]=help_or_version_unwritten
  [version_to_closed]=help_or_version_unwritten
  [bad_query_beats_write_failure]=bad_query_beats_write_failure
  [file_size_limit_bad_query_j3]=file_size_limit_bad_query_j3
)

file_size_limit() {
  # velmor ignores SIGXFSZ, so a write beyond the limit fails with EFBIG.
  queries_input 200000 200000 > velmor.in   # 4 MiB of answers
  run bash -c 'ulimit -f 1024 && exec "$0" "$@"'  # 1 MiB
  expect_failure "velmor: cannot write velmor.out: File too large"
}

disk_full() {
  if [ -z "${VELMOR_FAULTS_DIR:-}" ]; then
    # Again, on a 1 MiB file system in a mount namespace of its own.
    mkdir small
    status=0
    unshare --mount --propagation private bash -c \
      'mount -t tmpfs -o size=1m tmpfs "$1" 2>/dev/null || exit 77; VELMOR_FAULTS_DIR=$1 bash "$2" "$3" "$4"' \
      unshare_bash "$dir/small" "$script" "$velmor" "$case_name" || status=$?
    [ "$status" -ne 77 ] || skip "cannot mount a small file system here (needs root and mount rights)"
    exit "$status"
  fi
  # 420 kB of input leave less room than the 1.4 MiB of answers, which
  # fill more than one batch.
  queries_input 70000 70000 > velmor.in
  run
  expect_failure "velmor: cannot write velmor.out: No space left on device"
}

unreadable_input() {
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
}

input_is_a_directory() {
  mkdir velmor.in
  run
  expect_failure "velmor: cannot read velmor.in: Is a directory"
}

memory_cap() {
  # 2.5 million lines i·x + i², every one of them on every hull of its
  # level: the tree needs far more than the cap of 200 MB.
  cap_kb=204800
  bash -c "ulimit -v $cap_kb && exec \"\$0\" --version" "$velmor" >/dev/null 2>&1 ||
    skip "velmor cannot start under a memory cap (a sanitizer build reserves more)"
  awk -v n=2500000 'BEGIN { print n; for (i = 0; i < n; i++) printf "%.0f %d\n", i * i, i; print 1; print "1 1 1" }' > velmor.in
  run bash -c "ulimit -v $cap_kb && exec \"\$0\""
  expect_failure "velmor: out of memory" prefix
}

help_or_version_unwritten() {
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
}

bad_query_beats_write_failure() {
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
}

file_size_limit_bad_query_j3() {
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
}

run_fault
