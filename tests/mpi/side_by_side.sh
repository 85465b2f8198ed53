#!/usr/bin/env bash
# COMMAND... CASE for every CASE at once, for cases that mostly wait (on
# mpirun's delayed SIGTERM, on the network), so that they take one test's
# time and place: each case's output, under its name, once all have ended.
# Fails when a case fails; skipped (status 77) when every case was.
# Usage: side_by_side.sh CASE... -- COMMAND...
set -uo pipefail
cases=()
while (($#)) && [[ $1 != -- ]]; do
  cases+=("$1")
  shift
done
(($# > 1)) || { echo "usage: side_by_side.sh CASE... -- COMMAND..." >&2; exit 2; }
shift
logs=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2> /dev/null; wait; rm -rf "$logs"' EXIT
for i in "${!cases[@]}"; do
  "$@" "${cases[i]}" > "$logs/$i" 2>&1 &
  pids[i]=$!
done
ran=0 failed=0
for i in "${!cases[@]}"; do
  wait "${pids[i]}"
  status=$?
  case $status in
    0) verdict=passed ran=$((ran + 1)) ;;
    77) verdict=skipped ;;
    *) verdict="FAILED (status $status)" ran=$((ran + 1)) failed=$((failed + 1)) ;;
  esac
  echo "== ${cases[i]}: $verdict"
  sed 's/^/  /' "$logs/$i"
done
pids=()
((failed == 0)) || { echo "$failed of ${#cases[@]} cases failed" >&2; exit 1; }
((ran > 0)) || exit 77
