#!/usr/bin/env bash
# velmor.out of every kind: links (a chain, through /proc, dangling), devices
# (/dev/full, /dev/null, /dev/stdout), files another user owns or protects,
# append-only or immutable files, a directory velmor cannot write, and
# velmor.out's problems told before any work.
#
#   bash output_kinds_test.sh VELMOR CASE
source "$(dirname "${BASH_SOURCE[0]}")/staging.sh"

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

# Each case and the function that stages it.
declare -A faults=(
  [symlink]=symlink
  [proc_link]=proc_link
  [dangling_link]=dangling_link
  [dev_full]=dev_full
  [dev_null]=dev_null
  [dev_stdout]=dev_stdout
  [write_protected]=write_protected
  [sticky_other_user]=sticky_other_user
  [append_only]=chattr_flag
  [immutable]=chattr_flag
  [directory_not_writable]=directory_not_writable
  [output_checked_first]=output_checked_first
)

symlink() {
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
}

proc_link() {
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
}

dangling_link() {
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
}

dev_full() {
  rm velmor.out
  ln -s /dev/full velmor.out
  run_good
  [ "$status" -eq 1 ] || fail "status $status, expected 1"
  [ "$err" = "velmor: cannot write velmor.out: No space left on device" ] || fail "stderr: $err"
  [ "$(readlink velmor.out)" = /dev/full ] || fail "velmor.out is no longer the link"
  expect_listing . velmor.out
}

dev_null() {
  rm velmor.out
  ln -s /dev/null velmor.out
  run_good
  expect_success
  [ "$(readlink velmor.out)" = /dev/null ] && [ -c /dev/null ] || fail "velmor.out or /dev/null replaced"
  expect_listing . velmor.out
}

dev_stdout() {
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
}

write_protected() {
  # 0444 and root's, in a directory that the user running velmor can write.
  other_user
  chmod 0777 .
  good_input
  chmod 0444 velmor.out
  run "${as_nobody[@]}"
  expect_failure "velmor: cannot write velmor.out: Permission denied"
  [ "$(stat -c '%a %u' velmor.out)" = "444 0" ] || fail "velmor.out now $(stat -c '%a %u' velmor.out)"
}

sticky_other_user() {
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
}

chattr_flag() {
  # chattr +a or +i: no rename replaces the file, whoever runs velmor.
  command -v chattr >/dev/null || skip "needs chattr"
  flag=+a
  [ "$case_name" = immutable ] && flag=+i
  chattr "$flag" velmor.out 2>/dev/null || skip "cannot set $flag on this file system"
  printf '1\nx 0\n' > velmor.in
  run
  chattr -ia velmor.out
  expect_failure "velmor: cannot write velmor.out: Operation not permitted"
}

directory_not_writable() {
  # velmor.out is the user's, its directory is not: no new file can be made.
  other_user
  chmod 0755 .
  good_input
  chown nobody velmor.out
  run "${as_nobody[@]}"
  expect_failure "velmor: cannot write velmor.out: cannot create a file in '.': Permission denied"
}

output_checked_first() {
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
}

run_fault
