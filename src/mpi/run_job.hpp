// The whole job, every process running it: velmor.in counted, the lines read
// into slices, a tree a process, the queries in rounds, velmor.out committed.
// Every phase ends in an agreement, so that a failure is told once, in
// velmor's words, and every process returns 1; an interruption ends the job
// at once (see interruptions.hpp), velmor.out kept unless it came after the
// commit.
#pragma once

#include "base/files.hpp"
#include "mpi/interruptions.hpp"
#include "mpi/job.hpp"

namespace velmor::mpi {

struct job_options {
  unsigned threads = 1;  // a process's
  bool sync = false;
  bool progress = false;  // shown by the first process
  bool which = false;     // each answer followed by its line's number, as velmor's --which
};

// The exit status: 0, or 1 on any process's failure. The first process makes
// and commits the new file through `interrupted`. Collective.
int run_job(const job& j, interruptions& interrupted, const run_files& files, const job_options& options);

}  // namespace velmor::mpi
