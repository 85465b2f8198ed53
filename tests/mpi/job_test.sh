#!/usr/bin/env bash
# velmor-mpi against velmor on one machine: for each case, the same velmor.in
# given to both, velmor.out byte for byte the same, the same exit status and
# velmor's one message (mpirun's own lines after it aside), velmor.out
# untouched and no new file left on a failure. With `all` every case runs,
# or a part of them: `shares`, those whose outcome hangs on where the shares
# of the bytes and the slices of the lines begin, which differ for every P
# (in two halves: `workloads`, the generator's workloads and ranges over the
# slices, `starts`, line ends and bad tokens where a share begins); `tokens`,
# velmor's odd inputs (no lines, the fuzzer's seeds, a file cut short);
# `others`, the rest (the default layer, the work of each process, named
# files, --progress, a full disk, what a job refuses).
# Usage: job_test.sh MPIRUN VELMOR VELMOR_MPI VELMOR_GEN P all|shares|workloads|starts|tokens|others
set -uo pipefail
mpirun=$1 velmor=$2 velmor_mpi=$3 gen=$4 procs=$5 cases=$6
[[ $cases =~ ^(all|shares|workloads|starts|tokens|others)$ ]] || { echo "no such set of cases: $cases" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL [$case]: $*" >&2
  failures=$((failures + 1))
}

# The job on this machine: Open MPI's own layer over shared memory (ob1),
# which starts about 0.2 s sooner than the UCX layer it picks by default
# (README), and no grace before mpirun kills the processes left of a job in
# which one exited with a failure: by default it waits up to 2 s there, though
# every process has done its work by then (each leaves MPI_Finalize only when
# all have come to it). One case below runs on the default layer.
layer=(--mca pml ob1)
job() { "$mpirun" --oversubscribe "${layer[@]}" --mca odls_base_sigkill_timeout 0 -np "$procs" "$velmor_mpi" "$@"; }

# Whether the part $1 of the table runs (workloads, starts, tokens or others;
# `shares` is the first two).
part() { [[ $cases == all || $cases == "$1" || ($cases == shares && ($1 == workloads || $1 == starts)) ]]; }

# The processes' own lines, without what mpirun adds: its boxes (from the
# first rule on) and Open MPI's diagnostics, each prefixed [host:pid] (a
# loaded host's launcher once printed "[h0:31216] plm:rsh: Warning:
# setpgid(...) failed" before velmor's line); velmor's lines begin with its
# name.
own_lines() { sed -e '/^-----/,$d' -e '/^\[[^]]*:[0-9]*\] /d' "$1"; }

# Runs both in $work/$case (velmor.in, or the files the arguments name,
# already there) with an old output of mode 640 ($output, velmor.out unless
# set), and compares everything.
compare() {
  local dir=$work/$case o=${output:-velmor.out}
  (cd "$dir" && printf 'old\n' > "$o" && chmod 640 "$o" &&
    "$velmor" "$@" > /dev/null 2> ref.err; echo $? > ref.rc; mv "$o" ref.out)
  (cd "$dir" && printf 'old\n' > "$o" && chmod 640 "$o" &&
    job "$@" > /dev/null 2> mpi.err; echo $? > mpi.rc)
  [[ $(cat "$dir/mpi.rc") == "$(cat "$dir/ref.rc")" ]] || fail "status $(cat "$dir/mpi.rc"), velmor's $(cat "$dir/ref.rc")"
  cmp -s "$dir/ref.out" "$dir/$o" || fail "$o differs from velmor's"
  [[ $(stat -c %a "$dir/$o") == 640 ]] || fail "$o's mode $(stat -c %a "$dir/$o"), not 640"
  own_lines "$dir/mpi.err" | cmp -s - "$dir/ref.err" ||
    fail "message '$(own_lines "$dir/mpi.err")', velmor's '$(cat "$dir/ref.err")'"
  if compgen -G "$dir/$(dirname "$o")/.$(basename "$o").*" > /dev/null; then fail "a new file was left: $(ls -a "$dir")"; fi
}

new_case() {
  case=$1
  mkdir -p "$work/$case"
}

# Whether a share of the job's bytes begins at byte $2 of file $1, as
# run_job splits them: share r of S bytes begins at S * r / P.
opens_a_share() {
  local size r
  size=$(stat -c %s "$1")
  for ((r = 1; r < procs; r++)); do ((size * r / procs == $2)) && return 0; done
  return 1
}

# The verdict: every case agreed, or how many did not.
finish() {
  if ((failures)); then
    echo "$failures failures with $procs processes ($cases cases)" >&2
    exit 1
  fi
  echo "all cases agree with velmor on $procs processes ($cases cases)"
}

# A file large enough for every process to hold lines and queries: bad input
# is put into it below, and it is cut short.
"$gen" random 40000 120000 9 > "$work/base.in"

# The cases whose outcome hangs on where the shares of the bytes and the
# slices of the lines begin: the answers of workloads and ranges over every
# slice, then line ends and bad tokens where a share begins.
if part workloads; then
  # The generator's workloads, over several rounds of queries where large.
  for item in "random 3000 600000 1" "envelope 20000 100000 2" "short 500 2000 3" "whole 4000 30000 4" \
              "equal 700 5000 5" "random 1 3 6" "random 2 10 7" "random 5 40 8"; do
    read -r workload n q seed <<< "$item"
    new_case "gen-$workload-$n-$q"
    "$gen" "$workload" "$n" "$q" "$seed" > "$work/$case/velmor.in"
    compare -j 2
  done

  # Partial minima that lie outside 64 bits while the answer fits: reduced
  # before they are combined, a slice of the steep lines would win with 0.
  new_case wide-parts
  # At x = 4 the lines are 2^64, 2^64 + 1, 13 and -2^64 - 7: lines 1 to 3 answer
  # 13, though every slice but the last holds only lines above 2^63.
  printf '4\n0 4611686018427387904\n1 4611686018427387904\n9 1\n-7 -4611686018427387904\n5\n1 3 5\n1 4 5\n1 2 5\n2 3 5\n1 4 1\n' \
    > "$work/$case/velmor.in"
  compare
  compare --which

  # Ranges inside one slice, across all, empty, clipped, wholly outside.
  new_case ranges
  {
    echo 1000
    for ((i = 1; i <= 1000; i++)); do echo "$(( (i * 7919) % 2001 - 1000 )) $(( (i * 104729) % 41 - 20 ))"; done
    echo 9
    printf '%s\n' "1 10 3" "990 1000 -4" "1 1000 7" "300 700 0" "600 400 5" "0 0 1" "-5 2000 9" "1001 3000 2" "500 500 -2147483648"
  } > "$work/$case/velmor.in"
  compare
  compare --which

  # --which: each answer's line, numbered over all the slices, and of equal
  # minima the smallest number wherever the slices cut: the generator's
  # workloads, then lines -s x + s (s - 1) / 2 of 25 slopes s, each repeated
  # in every slice, meeting their neighbours at the integer x = s, asked there.
  for item in "random 3000 600000 1" "envelope 20000 100000 2" "equal 700 5000 5" "random 2 10 7"; do
    read -r workload n q seed <<< "$item"
    new_case "which-$workload-$n-$q"
    "$gen" "$workload" "$n" "$q" "$seed" > "$work/$case/velmor.in"
    compare -j 2 --which
  done
  new_case which-ties
  {
    echo 400
    for ((i = 1; i <= 400; i++)); do s=$(( (i * 37) % 25 )); echo "$(( s * (s - 1) / 2 )) $(( -s ))"; done
    echo 3000
    for ((j = 1; j <= 3000; j++)); do
      a=$(( (j * 7919) % 420 - 5 )) b=$(( (j * 104729) % 420 - 5 ))
      echo "$(( a < b ? a : b )) $(( a < b ? b : a )) $(( j % 28 - 1 ))"
    done
  } > "$work/$case/velmor.in"
  compare --which
fi

if part starts; then
  # A line end split by a share's start: an LF that opens a share after the CR
  # that ends the one before is one line end with it, so x is on line 2. Each
  # velmor.in, '1', spaces, then CR LF '5 x', puts that LF at a share's first
  # byte for its P.
  case $procs in
    2) before_lf=$'1   \r' ;;  # 10 bytes: the share at 10 / 2 = 5
    3) before_lf=$'1\r' ;;     # 7 bytes: at 7 / 3 = 2
    4) before_lf=$'1  \r' ;;   # 9 bytes: at 9 * 2 / 4 = 4
    *) before_lf= ;;
  esac
  if [[ -n $before_lf ]]; then
    new_case lf-opens-a-share
    printf '%s\n5 x\n' "$before_lf" > "$work/$case/velmor.in"
    opens_a_share "$work/$case/velmor.in" "${#before_lf}" ||
      fail "no share begins at the LF: the case must be made anew"
    compare
  fi

  # A bad token at a share's first byte that is also the first token of a slice
  # (P lines, a slice each): its process starts reading right there, at the
  # mark of that share, and must tell its line and text as velmor does.
  if ((procs > 1)); then
    new_case bad-token-opens-a-share
    # Spaces before the token until a share begins at it.
    for ((pad = 0; pad < 64; pad++)); do
      head=$procs$'\r\n0 0\r\n'$(printf '%*s' "$pad" '')
      tail=$'4y 1\r\n'
      for ((i = 2; i < procs; i++)); do tail+=$'0 0\r\n'; done
      tail+=$'1\r\n'"1 $procs 1"$'\r\n'
      printf '%s' "$head$tail" > "$work/$case/velmor.in"
      opens_a_share "$work/$case/velmor.in" "${#head}" && break
    done
    ((pad < 64)) || fail "no padding puts the token at a share's start"
    compare
  fi

  # Bad input at the start, in the middle of the lines and of the queries and
  # at the end, in a file large enough for every process to hold lines and
  # queries (base.in); then the same with CR LF line ends.
  total=$(wc -l < "$work/base.in")
  for item in "start|1|s/^.*$/4x0000/" "mid-lines|20001|s/ .*$/ 12-3/" "mid-queries|100000|s/ [^ ]*$/ +/" \
              "last-query|$total|s/[^ ]*$/2147483648/" "two-bad|60000|s/^/+-/"; do
    IFS='|' read -r name at edit <<< "$item"
    for ends in lf crlf; do
      new_case "$name-$ends"
      sed "${at}${edit}" "$work/base.in" > "$work/$case/velmor.in"
      # A second bad token after the first: only the first is told.
      [[ $name == two-bad ]] && sed -i '90000s/^/y/' "$work/$case/velmor.in"
      [[ $ends == crlf ]] && sed -i 's/$/\r/' "$work/$case/velmor.in"
      compare -j 2
    done
  done
fi

# velmor's own odd inputs, which no share or slice changes.
if part tokens; then
  # No lines; no queries; a negative query count; text after the last query.
  for item in "no-lines|0 3 1 1 1 2 2 2 0 0 0" "no-queries|2 1 1 2 2 0" "negative-count|2 1 1 2 2 -4 x y" \
              "after-the-end|1 5 5 1 1 1 3 junk \x01 99999999999999999999999"; do
    new_case "${item%%|*}"
    printf '%b\n' "${item#*|}" > "$work/$case/velmor.in"
    compare
  done

  # velmor's odd tokens, each as the fuzzer's seeds hold them.
  for seed in "$(dirname "$0")"/../../fuzz/corpus/run/*; do
    new_case "seed-${seed##*/}"
    cp "$seed" "$work/$case/velmor.in"
    compare
  done

  # velmor.in cut short.
  new_case cut-short
  head -c $(( $(stat -c %s "$work/base.in") - 7 )) "$work/base.in" > "$work/$case/velmor.in"
  compare
fi

part others || { finish; exit; }

# The same as the first of the generator's on the layer Open MPI picks by
# default.
new_case default-layer
"$gen" random 3000 600000 1 > "$work/$case/velmor.in"
layer=()
compare -j 2
layer=(--mca pml ob1)

# The answering work spread over 4 processes, on velmor-gen's random and
# short queries: each process's work (its sub-queries and its home queries
# weighed as the shares weigh them, VELMOR_MPI_TEST_LOADS's last column)
# within 10% of every other's, max / min, its lines within 1.3 times an equal
# share, velmor.out velmor's.
even_work() {
  local report
  # rank subqueries homequeries lines work, a line a process.
  report=$(sort -n "$1" | awk -v procs="$procs" -v n="$2" '
    { ranks++; sub_q[NR] = $2; lines += $4; w[NR] = $5; if ($4 > most_lines) most_lines = $4 }
    END {
      if (ranks != procs || lines != n) { print "bad", ranks " lines for " procs " processes, " lines " lines of " n; exit }
      wmin = w[1]; wmax = w[1]; smin = sub_q[1]; smax = sub_q[1]
      for (i = 2; i <= ranks; i++) {
        if (w[i] < wmin) wmin = w[i]; if (w[i] > wmax) wmax = w[i]
        if (sub_q[i] < smin) smin = sub_q[i]; if (sub_q[i] > smax) smax = sub_q[i]
      }
      ok = wmin > 0 && wmax <= 1.1 * wmin && most_lines <= 1.3 * n / procs ? "ok" : "bad"
      printf "%s work max/min %.3f, sub-queries alone max/min %.3f, largest slice %.3f of an equal share\n",
        ok, wmax / (wmin > 0 ? wmin : 1), smax / (smin > 0 ? smin : 1), most_lines * procs / n
    }')
  echo "$case: ${report#* }"
  [[ $report == ok* ]] || fail "$report ($(tr '\n' ';' < "$1"))"
}
if ((procs == 4)); then
  for item in "random 20000 600000 1" "short 20000 600000 2"; do
    read -r workload n q seed <<< "$item"
    new_case "loads-$workload-$n-$q"
    "$gen" "$workload" "$n" "$q" "$seed" > "$work/$case/velmor.in"
    VELMOR_MPI_TEST_LOADS=$work/$case/loads compare -j 1
    even_work "$work/$case/loads" "$n"
  done
fi

# Files named on the command line, in messages as given.
new_case named-files
mkdir -p "$work/$case/runs"
printf '2\n1 2\n3 4\n2\n1 2 3\n1 2 x\n' > "$work/$case/runs/day-12.in"
output=runs/answers compare -j 2 -o runs/answers runs/day-12.in
sed -i 's/x$/4/' "$work/$case/runs/day-12.in"
output=runs/answers compare --output=runs/answers -- runs/day-12.in

# --progress from the first process only: one summary line, into a file.
new_case progress
"$gen" random 3000 600000 1 > "$work/$case/velmor.in"
(cd "$work/$case" && "$velmor" -o ref.out && job --progress 2> mpi.err)
cmp -s "$work/$case/ref.out" "$work/$case/velmor.out" || fail "velmor.out differs from velmor's"
[[ $(own_lines "$work/$case/mpi.err" | grep -c .) == 1 ]] &&
  own_lines "$work/$case/mpi.err" | grep -qE '^velmor: answered 600,000 queries over 3,000 lines in [0-9.]+ s \(' ||
  fail "progress: '$(cat "$work/$case/mpi.err")'"

# A full disk (a 256 KiB file system in a mount namespace of its own, where
# root may mount): velmor's message, the old file kept, no new file left.
new_case disk-full
"$gen" random 3000 600000 1 > "$work/$case/velmor.in"
mkdir -p "$work/$case/small"
# shellcheck disable=SC2016
unshare --mount --propagation private bash -c '
  mount -t tmpfs -o size=256k tmpfs "$1/small" 2>/dev/null || exit 77
  cd "$1" && printf "old\n" > small/answers || exit 1
  "$2" -o small/answers 2> ref.err; echo $? > ref.rc
  shift 2
  "$@" -o small/answers 2> mpi.err; echo $? > mpi.rc
  cat small/answers > kept; ls -A small > left' _ "$work/$case" "$velmor" \
  "$mpirun" --oversubscribe "${layer[@]}" --mca odls_base_sigkill_timeout 0 -np "$procs" "$velmor_mpi" 2> /dev/null
if [[ $? == 77 ]]; then
  echo "disk-full: skipped, no small file system can be mounted here"
else
  d=$work/$case
  [[ $(cat "$d/ref.rc") == 1 && $(cat "$d/mpi.rc") == 1 ]] || fail "status $(cat "$d/mpi.rc"), velmor's $(cat "$d/ref.rc")"
  own_lines "$d/mpi.err" | cmp -s - "$d/ref.err" || fail "message '$(own_lines "$d/mpi.err")', velmor's '$(cat "$d/ref.err")'"
  [[ $(cat "$d/kept") == old ]] || fail "the old file was not kept"
  [[ $(cat "$d/left") == answers ]] || fail "left behind: $(cat "$d/left")"
fi

# What a job refuses: standard input or output, and an input that is not a
# regular file (each process reads and writes its own part, with pread and
# pwrite).
new_case standard-streams
for item in "-|standard input cannot be read by a job: name a regular file" \
            "-o -|standard output cannot be written by a job: name a regular file with -o"; do
  # shellcheck disable=SC2086
  (cd "$work/$case" && job ${item%%|*} < /dev/null > out 2> mpi.err)
  status=$?
  [[ $status == 1 ]] || fail "${item%%|*}: status $status, not 1"
  [[ $(own_lines "$work/$case/mpi.err") == "velmor-mpi: ${item#*|}" ]] || fail "${item%%|*}: message '$(own_lines "$work/$case/mpi.err")'"
done

# A usage error: its one line, then where the help is, on standard error,
# nothing on standard output, status 2; -h is --help's short form.
new_case usage
for item in "-j 2000 x|invalid thread count '2000': -j takes 0 to 1024" "--bogus|unrecognized argument '--bogus'" \
            "-o|option '-o' needs a file name" "a.in b.in|extra operand 'b.in'"; do
  # shellcheck disable=SC2086
  (cd "$work/$case" && job ${item%%|*} < /dev/null > out 2> mpi.err)
  status=$?
  [[ $status == 2 ]] || fail "${item%%|*}: status $status, not 2"
  [[ ! -s $work/$case/out ]] || fail "${item%%|*}: on standard output: $(cat "$work/$case/out")"
  [[ $(own_lines "$work/$case/mpi.err") == "velmor-mpi: ${item#*|}"$'\n'"Try 'velmor-mpi --help' for more information." ]] ||
    fail "${item%%|*}: message '$(own_lines "$work/$case/mpi.err")'"
done
for flag in -h --help; do
  (cd "$work/$case" && job "$flag" < /dev/null > out 2> mpi.err)
  status=$?
  [[ $status == 0 ]] || fail "$flag: status $status, not 0"
  [[ $(head -n 1 "$work/$case/out") == "usage: mpirun -np P velmor-mpi "* ]] || fail "$flag: '$(head -n 1 "$work/$case/out")'"
  # Open MPI's own diagnostics (a launcher's warning on a loaded machine) are not velmor-mpi's.
  [[ -z $(own_lines "$work/$case/mpi.err") ]] || fail "$flag: on standard error: $(own_lines "$work/$case/mpi.err")"
done

new_case fifo-input
mkfifo "$work/$case/velmor.in"
(cd "$work/$case" && job > /dev/null 2> mpi.err)
status=$?
[[ $status == 1 ]] || fail "status $status, not 1"
[[ $(own_lines "$work/$case/mpi.err") == "velmor-mpi: velmor.in is not a regular file: every process of a job reads its own part of the input" ]] ||
  fail "message '$(own_lines "$work/$case/mpi.err")'"

new_case missing-input
(cd "$work/$case" && printf 'old\n' > velmor.out && "$velmor" 2> ref.err; job 2> mpi.err)
own_lines "$work/$case/mpi.err" | cmp -s - "$work/$case/ref.err" || fail "message '$(own_lines "$work/$case/mpi.err")'"

finish
