# What the tests that start a job in the background share (sourced): a
# bounded wait, and the job's end.

# Polls a command every 20 ms until it succeeds or `bound` seconds have
# passed (by the clock: the polls themselves take time).
wait_for() {
  local bound=$1 deadline
  shift
  deadline=$((${EPOCHREALTIME/./} + bound * 1000000))
  until "$@"; do
    ((${EPOCHREALTIME/./} < deadline)) || return 1
    sleep 0.02
  done
}

# The background job $job (mpirun) ended: waits up to `bound` seconds for
# it, kills it when it has not ended by then (a failure, `fail` called),
# and leaves its exit status in $status; $job is cleared.
end_job() {
  local bound=$1
  if ! wait_for "$bound" job_ended; then
    fail "the job did not end within $bound s"
    kill -KILL "$job"
  fi
  wait "$job"
  status=$?
  job=
}
job_ended() { ! kill -0 "$job" 2> /dev/null; }
