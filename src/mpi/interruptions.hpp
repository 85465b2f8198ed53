// A job interrupted: what reaches its processes, and what each does then.
//
// mpirun (Open MPI 4.1) passes SIGINT and SIGTERM on to the processes as a
// SIGCONT at once and a SIGTERM a second later (odls_base_sigkill_timeout),
// and then exits 1 whatever they return; it passes SIGTSTP (Ctrl-Z) on as
// SIGSTOP, which no process can catch, and SIGCONT (fg) as SIGCONT. So a
// SIGCONT that no stop came before is the job's end.
//
// A thread of its own waits for SIGINT, SIGTERM and SIGCONT, blocked in every
// other thread of the process (those MPI starts among them: they are blocked
// before it starts), and with every other signal blocked in itself. Only a
// stop then breaks its wait (EINTR, after the SIGCONT that ends it), which
// tells the SIGCONT of job control from mpirun's. The first interruption ends
// the process by SIGTERM (by SIGINT or SIGTERM itself when that came); before
// that, the first process removes the new file if the commit has not been
// made, and says which in one line on standard error:
//
//     velmor: interrupted: OUTPUT kept
//     velmor: interrupted after OUTPUT was replaced
//
// The commit point is where the first process takes the lock to rename the
// new file: an interruption it has had before keeps OUTPUT, one after finds
// the new answers in place. Two stops look like none: one that a SIGCONT
// ends before the watching thread itself has stopped (microseconds, not a
// Ctrl-Z), and one that mpirun's own SIGCONT ends when the job is interrupted
// while stopped; such a job ends at mpirun's SIGTERM, a second later.
// A SIGCONT sent by hand to a process that runs ends the job too.
#pragma once

#include <atomic>
#include <csignal>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace velmor::mpi {

class interruptions {
 public:
  // Blocks SIGINT, SIGTERM and SIGCONT in the calling thread, and so in each
  // thread started after it, and starts the watching thread; where no thread
  // can be started, watches nothing and blocks nothing (the new file's handler
  // still removes it, see replace.hpp). Requires: no other thread yet (before
  // MPI starts), one object at a time.
  interruptions();
  interruptions(const interruptions&) = delete;
  interruptions& operator=(const interruptions&) = delete;
  // The watching thread ended; the signals' mask put back.
  ~interruptions();

  // From here on this process tells an interruption, naming `output` (as the
  // command line gave it). The first process's.
  void tell(std::string output);

  // The job has failed and one process has told why: from here on an
  // interruption (mpirun ending the processes that are still closing) ends
  // this process without a line, so that the failure's message stands alone.
  void quiet();

  // make(), which makes the new file and returns its name: an interruption
  // removes that file until the commit, and none falls between its making and
  // its naming. Throws what make() throws.
  void make(const std::function<std::string()>& make);

  // The commit point: rename(), unless an interruption came first (it then
  // holds this here until the process ends). An interruption that comes while
  // rename() runs waits for it, and from then on says that the output was
  // replaced. Throws what rename() throws (the output then kept).
  void commit(const std::function<void()>& rename);

 private:
  void watch();
  [[noreturn]] void end(int sig);

  std::mutex m_;            // held by an interruption until the process ends
  std::string output_;      // under m_: "" when this process does not tell
  std::string temporary_;   // under m_: the new file, until the commit
  bool committed_ = false;  // under m_
  std::atomic<bool> ending_{false};
  sigset_t old_{};
  std::thread watcher_;
};

}  // namespace velmor::mpi
