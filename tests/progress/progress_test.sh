#!/usr/bin/env bash
# --progress as a user sees it, one case per run:
#
#   progress_test.sh VELMOR CASE
#
# On a terminal (a tmux pane, captured while velmor runs and after) and with
# standard error to a file. velmor reads a velmor.in that a slow writer feeds
# it in pieces, so that a run lasts a few seconds whatever the machine.
# Exits 77 (skipped) when tmux is missing.
set -euo pipefail

velmor=$(realpath "$1")
case_name=$2
dir=$(mktemp -d "${TMPDIR:-/tmp}/velmor-progress-XXXXXX")
socket="$dir/tmux.sock"
cleanup() {
  tmux -S "$socket" kill-server 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
cd "$dir"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Lines and queries, written to standard output in pieces with pauses
# between them: 1,000 lines, then 300,000 queries in 6 pieces, PAUSE seconds
# apart (0.4 unless given). With `bad`, one query more is announced, and its
# k is no number.
cat >feed.sh <<'FEED'
#!/usr/bin/env bash
awk 'BEGIN { srand(3); print 1000; for (i = 0; i < 1000; i++) print int(rand() * 2000) - 1000, int(rand() * 200) - 100 }'
if [ "${1:-}" = bad ]; then echo 300001; else echo 300000; fi
for piece in 1 2 3 4 5 6; do
  sleep "${PAUSE:-0.4}"
  awk -v p="$piece" 'BEGIN { srand(p); for (j = 0; j < 50000; j++) print 1 + int(rand() * 500), 501 + int(rand() * 500), int(rand() * 1000) }'
done
if [ "${1:-}" = bad ]; then echo "1 2 x"; fi
FEED
chmod +x feed.sh

# A terminal of 100 columns running an interactive bash.
start_terminal() {
  command -v tmux >/dev/null || { echo "SKIP: tmux is not installed" >&2; exit 77; }
  tmux -S "$socket" new-session -d -x 100 -y 40 "env PS1='$ ' TERM=xterm bash --norc --noprofile -i"
  sleep 0.3
}
type_line() { tmux -S "$socket" send-keys "$1" Enter; }
screen() { tmux -S "$socket" capture-pane -p; }
# Waits up to 20 s for the pane to show a line matching $1.
wait_for() {
  for _ in $(seq 200); do
    screen | grep -qE "$1" && return 0
    sleep 0.1
  done
  screen >&2
  fail "the terminal never showed /$1/"
}
progress_line='^velmor: [0-9,]+ of 300,000 queries \([0-9]+%\)'

case $case_name in
  terminal)
    # One line, rewritten in place while the run goes on, then the summary.
    start_terminal
    type_line "./feed.sh | '$velmor' --progress -o answers.txt -; echo status=\$?"
    wait_for "$progress_line"
    mid=$(screen)
    wait_for '^status='
    after=$(screen)
    echo "$mid" | grep -E '^velmor:' | grep -vqE "$progress_line" && fail "another velmor line while running: $mid"
    [ "$(echo "$mid" | grep -cE '^velmor:')" = 1 ] || fail "not one line while running: $mid"
    echo "$after" | grep -qx 'status=0' || fail "status: $after"
    echo "$after" | grep -qE '^velmor: answered 300,000 queries over 1,000 lines in [0-9.]+ s \([0-9.]+ k/s\)$' ||
      fail "no summary: $after"
    [ "$(echo "$after" | grep -cE '^velmor:')" = 1 ] || fail "more than the summary left: $after"
    [ "$(wc -l <answers.txt)" = 300000 ] || fail "answers: $(wc -l <answers.txt)"
    ;;
  interrupt)
    # Ctrl-C: the line is cleared, velmor dies by SIGINT, the output untouched.
    start_terminal
    type_line "./feed.sh | '$velmor' --progress -o answers.txt -"
    wait_for "$progress_line"
    tmux -S "$socket" send-keys C-c
    sleep 0.5
    type_line 'echo status=$?'
    wait_for '^status='
    after=$(screen)
    echo "$after" | grep -q 'queries (' && fail "the progress line was left: $after"
    echo "$after" | grep -qx 'status=130' || fail "status: $after"
    [ ! -e answers.txt ] || fail "answers.txt was written"
    ;;
  failure)
    # A bad token: the message stands on its own line, the progress line gone.
    start_terminal
    type_line "./feed.sh bad | '$velmor' --progress -o answers.txt -; echo status=\$?"
    wait_for '^status='
    after=$(screen)
    echo "$after" | grep -qx "velmor: -:301003: expected k of query 300001, found 'x'" || fail "no message: $after"
    echo "$after" | grep -q 'queries (' && fail "the progress line was left: $after"
    echo "$after" | grep -qx 'status=1' || fail "status: $after"
    ;;
  same_terminal)
    # Answers to the same terminal: each on a line of its own, the progress
    # line out of their way, the summary last.
    start_terminal
    printf '3\n1 1\n2 2\n3 3\n4\n1 3 1\n2 3 1\n3 3 1\n1 1 7\n' >small.in
    type_line "'$velmor' --progress -o - small.in; echo status=\$?"
    wait_for '^status='
    after=$(screen)
    # The screen below the command line.
    got=$(echo "$after" | sed -n '2,6p' | tr '\n' '|')
    [[ $got == "1|2|3|7|velmor: answered 4 queries over 3 lines in "* ]] || fail "answers and summary: $after"
    echo "$after" | grep -qx 'status=0' || fail "status: $after"
    ;;
  log)
    # Standard error to a file: plain lines a few seconds apart, the summary
    # at the end, nothing for a terminal.
    PAUSE=1.1 ./feed.sh | "$velmor" --progress -o answers.txt - 2>log.txt || fail "status $?"
    grep -q $'\r\|\033' log.txt && fail "terminal codes in the log: $(cat -A log.txt)"
    grep -qE "$progress_line, .* elapsed" log.txt || fail "no progress line: $(cat log.txt)"
    tail -n 1 log.txt | grep -qE '^velmor: answered 300,000 queries over 1,000 lines in ' || fail "no summary: $(cat log.txt)"
    lines=$(wc -l <log.txt)
    [ "$lines" -le 4 ] || fail "more lines than one every five seconds: $(cat log.txt)"
    ;;
  off)
    # Without --progress, nothing on standard error, on a terminal or not.
    ./feed.sh | "$velmor" -o answers.txt - 2>log.txt || fail "status $?"
    [ ! -s log.txt ] || fail "printed: $(cat log.txt)"
    start_terminal
    type_line "./feed.sh | '$velmor' -o answers.txt -; echo status=\$?"
    wait_for '^status='
    screen | grep -q '^velmor' && fail "printed on the terminal: $(screen)"
    ;;
  *)
    fail "no case $case_name"
    ;;
esac
echo "ok: $case_name"
