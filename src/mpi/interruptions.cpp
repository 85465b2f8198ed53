#include "mpi/interruptions.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

namespace velmor::mpi {
namespace {

sigset_t watched() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGCONT);
  return set;
}

}  // namespace

interruptions::interruptions() {
  const sigset_t set = watched();
  pthread_sigmask(SIG_BLOCK, &set, &old_);
  // The watching thread starts with every signal blocked, so that nothing but
  // a stop breaks its wait.
  sigset_t all;
  sigfillset(&all);
  sigset_t mine;
  pthread_sigmask(SIG_BLOCK, &all, &mine);
  try {
    watcher_ = std::thread([this] { watch(); });
  } catch (const std::system_error&) {
    // No thread to spare: the signals stay as they were, caught only by the
    // new file's handler (see replace.hpp), and nothing is told.
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    return;
  }
  pthread_sigmask(SIG_SETMASK, &mine, nullptr);
}

interruptions::~interruptions() {
  if (!watcher_.joinable()) return;
  ending_ = true;
  pthread_kill(watcher_.native_handle(), SIGCONT);
  watcher_.join();
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

void interruptions::tell(std::string output) {
  const std::lock_guard lock(m_);
  output_ = std::move(output);
}

void interruptions::quiet() {
  const std::lock_guard lock(m_);
  output_.clear();
}

void interruptions::make(const std::function<std::string()>& make) {
  const std::lock_guard lock(m_);
  temporary_ = make();
}

void interruptions::commit(const std::function<void()>& rename) {
  const std::lock_guard lock(m_);
  rename();
  committed_ = true;
  temporary_.clear();
}

void interruptions::watch() {
  const sigset_t set = watched();
  bool stopped = false;
  for (;;) {
    siginfo_t info{};
    const int sig = sigwaitinfo(&set, &info);
    if (sig < 0) {
      // Every other signal is blocked here: only a stop breaks the wait.
      if (errno == EINTR) stopped = true;
      continue;
    }
    if (ending_) return;
    if (sig == SIGCONT && stopped) {
      stopped = false;  // job control: the stop is over
      continue;
    }
    end(sig == SIGCONT ? SIGTERM : sig);
  }
}

void interruptions::end(int sig) {
  m_.lock();  // never unlocked: no commit from here on
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  if (!output_.empty()) {
    if (committed_) {
      std::fprintf(stderr, "velmor: interrupted after %s was replaced\n", output_.c_str());
    } else {
      std::fprintf(stderr, "velmor: interrupted: %s kept\n", output_.c_str());
    }
    std::fflush(stderr);
  }
  // Ended by the signal, its default action, so that the status tells it.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::raise(sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);  // delivered here, to this thread
  ::_exit(128 + sig);                           // not reached
}

}  // namespace velmor::mpi
