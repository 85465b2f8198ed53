#!/usr/bin/env bash
# --progress as a user sees it, one case per run:
#
#   progress_test.sh VELMOR CASE [WIDTH HOW]
#
# On a terminal (a tmux pane, captured while velmor runs and after) and with
# standard error to a file. velmor reads a velmor.in that a writer feeds it in
# pieces, holding back the rest until the test has seen what it waits for, so
# that a run is in the middle while the test looks, whatever the machine.
# Every wait is for a state, with a bound. Exits 77 (skipped) when tmux is
# missing.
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

# Lines and queries on standard output: 1,000 lines, the query count
# (300,000), then the queries in 6 pieces of 50,000.
#   feed.sh          all of it at once;
#   feed.sh gated    the rest after the first piece only once the test has
#                    written a line to the FIFO `gate` (open_gate);
#   feed.sh hang     1,000,000,000 announced, 4 pieces sent (batches enough
#                    for queries to be answered and the line to be long), the
#                    rest never (a space a second): the run answers until it
#                    is ended;
# and with `bad` after the mode, one query more is announced, and its k is no
# number.
mkfifo gate
cat >feed.sh <<'FEED'
#!/usr/bin/env bash
mode=${1:-all}
piece() {
  awk -v p="$1" 'BEGIN { srand(p); for (j = 0; j < 50000; j++) print 1 + int(rand() * 500), 501 + int(rand() * 500), int(rand() * 1000) }'
}
awk 'BEGIN { srand(3); print 1000; for (i = 0; i < 1000; i++) print int(rand() * 2000) - 1000, int(rand() * 200) - 100 }'
if [ "$mode" = hang ]; then
  echo 1000000000
  for p in 1 2 3 4; do piece "$p"; done
  # Then a space a second, so that the feed ends within a second of velmor
  # (by SIGPIPE) even when Ctrl-C's SIGINT reached this script just before
  # it went on: bash takes the signal then, and an exec after it would lose
  # it (a `sleep infinity` here outlived velmor so, seen under load).
  exec sh -c 'while sleep 1; do printf " " || exit; done'
fi
if [ "${2:-}" = bad ]; then echo 300001; else echo 300000; fi
piece 1
if [ "$mode" = gated ]; then read -r _ <gate; fi
for p in 2 3 4 5 6; do piece "$p"; done
if [ "${2:-}" = bad ]; then echo "1 2 x"; fi
FEED
chmod +x feed.sh

# Lets a gated feed go on (within 120 s of its reaching the gate).
open_gate() { timeout 120 bash -c 'echo >gate' || fail "the feed never reached its gate"; }

# A terminal of $1 columns (100 unless given) running an interactive bash,
# whose prompt is "$ " and which records each command's status in `statuses`.
# `p` runs velmor on a hanging feed, below a row that velmor does not write.
start_terminal() {
  command -v tmux >/dev/null || { echo "SKIP: tmux is not installed" >&2; exit 77; }
  cat >rc <<RC
PS1='\$ '
PROMPT_COMMAND='echo \$? >>statuses'
p() { echo marker; ./feed.sh hang | (echo \$BASHPID >velmor.pid; exec '$velmor' --progress -o answers.txt -); }
RC
  tmux -S "$socket" new-session -d -x "${1:-100}" -y 40 "env TERM=xterm bash --rcfile rc --noprofile -i"
  wait_for_prompt 1
}
type_line() { tmux -S "$socket" send-keys "$1" Enter; }
screen() { tmux -S "$socket" capture-pane -p; }
# All that the terminal showed, the rows it wrapped joined again.
scrollback() { tmux -S "$socket" capture-pane -p -J -S - | sed 's/ *$//'; }
# Waits up to 120 s (a loaded machine, a sanitizer build) for the pane to
# show a line matching $1.
wait_for() {
  for _ in $(seq 1200); do
    grep -qE "$1" <<<"$(screen)" && return 0
    sleep 0.1
  done
  screen >&2
  fail "the terminal never showed /$1/"
}
# Waits up to 120 s (a loaded machine, a sanitizer build) for the shell to
# prompt for the $1th time: the status of the command before recorded, and
# the prompt the last row shown, after all that the command wrote.
wait_for_prompt() {
  for _ in $(seq 1200); do
    [ "$(cat statuses 2>/dev/null | wc -l)" -ge "$1" ] && [ "$(scrollback | grep . | tail -n 1)" = '$' ] && return 0
    sleep 0.1
  done
  scrollback >&2
  fail "the prompt never came back"
}
progress_line='^velmor: [0-9,]+ of 300,00[01] queries \([0-9]+%\)'

case $case_name in
  terminal)
    # One line, rewritten in place while the run goes on, then the summary.
    start_terminal
    type_line "./feed.sh gated | '$velmor' --progress -o answers.txt -; echo status=\$?"
    wait_for "$progress_line"
    mid=$(screen)
    open_gate
    wait_for '^status=[0-9]+$'
    after=$(screen)
    [ "$(grep -cE '^velmor:' <<<"$mid")" = 1 ] || fail "not one line while running: $mid"
    grep -qE "$progress_line" <<<"$mid" || fail "another velmor line while running: $mid"
    grep -qx 'status=0' <<<"$after" || fail "status: $after"
    grep -qE '^velmor: answered 300,000 queries over 1,000 lines in [0-9.]+ s \([0-9.]+ [kM]/s\)$' <<<"$after" ||
      fail "no summary: $after"
    [ "$(grep -cE '^velmor:' <<<"$after")" = 1 ] || fail "more than the summary left: $after"
    [ "$(wc -l <answers.txt)" = 300000 ] || fail "answers: $(wc -l <answers.txt)"
    ;;
  interrupt)
    # The run ended while the line stands on a terminal of WIDTH columns, the
    # line cut at the edge where it is long enough: by Ctrl-C (`ctrl-c`, the
    # terminal echoing ^C; `ctrl-c-raw`, echoing the character itself, which
    # takes no column) or by SIGTERM from elsewhere (`sigterm`, no echo). No
    # trace of the line stays, the rows above it stand, velmor dies by the
    # signal and the output is untouched.
    width=$3
    how=$4
    start_terminal "$width"
    commands=1
    if [ "$how" = ctrl-c-raw ]; then
      type_line 'stty -echoctl'
      wait_for_prompt $((commands += 1))
    fi
    type_line p
    wait_for '^velmor: [1-9]'
    case $how in
      ctrl-c | ctrl-c-raw) tmux -S "$socket" send-keys C-c ;;
      sigterm) kill -TERM -- "-$(ps -o pgid= -p "$(cat velmor.pid)" | tr -d ' ')" ;;
      *) fail "no way to end a run: $how" ;;
    esac
    wait_for_prompt $((commands + 1))
    after=$(screen)
    # The rows below the command, up to the prompt: the terminal's echo or
    # bash's word for the signal at most, between the untouched row above the
    # line and the prompt.
    below=$(sed -n '/^\$ p$/,/^\$$/p' <<<"$after" | tr '\n' '|')
    [[ $below =~ ^'$ p|marker|'('^C|'|'Terminated|'|'|')'$|'$ ]] || fail "not cleared, or a row erased: $after"
    expected=130
    [ "$how" = sigterm ] && expected=143
    [ "$(tail -n 1 statuses)" = "$expected" ] || fail "status $(tail -n 1 statuses), not $expected"
    [ ! -e answers.txt ] || fail "answers.txt was written"
    ;;
  width)
    # On a terminal of 20 columns every line drawn is cut one column short,
    # at 19 characters, so that the cursor never wraps (tmux shows a full
    # row unwrapped, a real terminal wraps it): judged on the bytes velmor
    # writes to the terminal (tmux's pipe-pane), where a line drawn is a
    # carriage return, its text, then ESC [K and a carriage return.
    start_terminal 20
    tmux -S "$socket" pipe-pane -o "cat >>'$dir/raw'"
    type_line "./feed.sh gated | '$velmor' --progress -o answers.txt -; echo status=\$?"
    wait_for '^velmor: [0-9,]+ of'
    open_gate
    wait_for '^status=[0-9]+$'
    for _ in $(seq 1200); do
      grep -q 'status=' raw 2>/dev/null && break
      sleep 0.1
    done
    drawn=$(tr '\r' '\n' <raw | sed -n 's/\x1b\[K$//p' | grep '^velmor: ' || true)
    [ -n "$drawn" ] || fail "no line drawn: $(cat -A raw)"
    longest=$(awk '{ if (length($0) > most) most = length($0) } END { print most }' <<<"$drawn")
    [ "$longest" = 19 ] || fail "the longest line drawn has $longest characters, not 19: $drawn"
    grep -qx 'status=0' <<<"$(screen)" || fail "status: $(screen)"
    ;;
  narrow)
    # A terminal one column wide: no progress line at all, which could only
    # wrap; the summary at the end.
    start_terminal 1
    type_line "./feed.sh | '$velmor' --progress -o answers.txt -"
    wait_for_prompt 2
    shown=$(scrollback)
    [ "$(tail -n 1 statuses)" = 0 ] || fail "status $(tail -n 1 statuses): $shown"
    [ "$(grep -o 'velmor:' <<<"$shown" | wc -l)" = 1 ] || fail "more than the summary: $shown"
    grep -qE '^velmor: answered 300,000 queries over 1,000 lines in [0-9.]+ s \([0-9.]+ [kM]/s\)$' <<<"$shown" ||
      fail "no summary: $shown"
    ;;
  failure)
    # A bad token: the message stands on its own line, the progress line gone.
    start_terminal
    type_line "./feed.sh gated bad | '$velmor' --progress -o answers.txt -; echo status=\$?"
    wait_for "$progress_line"
    open_gate
    wait_for '^status=[0-9]+$'
    after=$(screen)
    grep -qx "velmor: -:301003: expected k of query 300001, found 'x'" <<<"$after" || fail "no message: $after"
    grep -q 'queries (' <<<"$after" && fail "the progress line was left: $after"
    grep -qx 'status=1' <<<"$after" || fail "status: $after"
    ;;
  same_terminal)
    # Answers to the same terminal: each on a line of its own, the progress
    # line out of their way, the summary last.
    start_terminal
    printf '3\n1 1\n2 2\n3 3\n4\n1 3 1\n2 3 1\n3 3 1\n1 1 7\n' >small.in
    type_line "'$velmor' --progress -o - small.in; echo status=\$?"
    wait_for '^status=[0-9]+$'
    after=$(screen)
    # The screen below the command line.
    got=$(sed -n '2,6p' <<<"$after" | tr '\n' '|')
    [[ $got == "1|2|3|7|velmor: answered 4 queries over 3 lines in "* ]] || fail "answers and summary: $after"
    grep -qx 'status=0' <<<"$after" || fail "status: $after"
    ;;
  log)
    # Standard error to a file: plain lines five seconds apart (the feed held
    # back until the first), the summary at the end, nothing for a terminal.
    ./feed.sh gated | "$velmor" --progress -o answers.txt - 2>log.txt &
    for _ in $(seq 1200); do
      grep -qE "$progress_line, .* elapsed" log.txt && break
      sleep 0.1
    done
    open_gate
    wait $! || fail "status $?"
    grep -q $'\r\|\033' log.txt && fail "terminal codes in the log: $(cat -A log.txt)"
    grep -qE "$progress_line, .* elapsed" log.txt || fail "no progress line: $(cat log.txt)"
    [[ $(tail -n 1 log.txt) =~ ^'velmor: answered 300,000 queries over 1,000 lines in ' ]] || fail "no summary: $(cat log.txt)"
    lines=$(wc -l <log.txt)
    [ "$lines" -le 4 ] || fail "more lines than one every five seconds: $(cat log.txt)"
    ;;
  off)
    # Without --progress, nothing on standard error, on a terminal or not.
    ./feed.sh | "$velmor" -o answers.txt - 2>log.txt || fail "status $?"
    [ ! -s log.txt ] || fail "printed: $(cat log.txt)"
    start_terminal
    type_line "./feed.sh | '$velmor' -o answers.txt -; echo status=\$?"
    wait_for '^status=[0-9]+$'
    grep -q '^velmor' <<<"$(screen)" && fail "printed on the terminal: $(screen)"
    ;;
  *)
    fail "no case $case_name"
    ;;
esac
echo "ok: ${*:2}"
