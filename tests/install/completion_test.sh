#!/usr/bin/env bash
# The bash completion: what it offers after a word, in a directory of files.
#
#   completion_test.sh COMPLETION_SCRIPT
set -euo pipefail
script=$(realpath "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
touch day-12.in day-13.in notes.txt
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# shellcheck source=/dev/null
source "$script"
# offered WORDS...: what the completion offers for the last word.
offered() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _velmor
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}
check() {
  local want=$1
  shift
  local got
  got=$(offered "$@")
  [[ $got == "$want" ]] || fail "'$*': offered '$got', expected '$want'"
}
check "--progress " velmor --pro
check "--which " velmor -j 2 --wh
check "--help " velmor -j 2 --he
check "-h " velmor -h
check "--output= " velmor --ou
check "day-12.in day-13.in " velmor day
check "day-12.in day-13.in notes.txt " velmor -o ""
check "notes.txt " velmor --output no
touch -- -odd.in
check "-odd.in " velmor -- -od
[[ $(offered velmor -j "") == *"0 "* ]] || fail "no thread counts after -j"
complete -p velmor | grep -q -- '-F _velmor' || fail "not registered for velmor"
echo ok
