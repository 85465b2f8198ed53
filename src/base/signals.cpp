#include "base/signals.hpp"

#include <unistd.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace velmor::signals {
namespace {

// The one piece of global state: what a handler does, and what the handlers
// replaced. Written only while the covered signals are blocked.
char pending[longest_name + 1];
volatile sig_atomic_t terminal = -1;
int catchers = 0;
std::vector<std::pair<int, struct sigaction>> replaced;

std::vector<int> covered_list() {
  std::vector<int> sigs = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGSEGV, SIGUSR1,
                           SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,  SIGSYS};
#ifdef SIGSTKFLT
  sigs.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
  sigs.push_back(SIGPWR);
#endif
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigs.push_back(sig);
  return sigs;
}

extern "C" void undo_and_reraise(int sig) {
  if (terminal >= 0) {
    constexpr char clear[] = "\r\033[K";
    const ssize_t wrote = ::write(terminal, clear, sizeof clear - 1);
    (void)wrote;  // nothing more to do for a line that stays
  }
  if (pending[0] != '\0') ::unlink(pending);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);  // delivered as the handler returns, with the default action
}

}  // namespace

sigset_t covered() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : covered_list()) sigaddset(&set, sig);
  return set;
}

blocked::blocked() {
  const sigset_t set = covered();
  pthread_sigmask(SIG_BLOCK, &set, &old_);
}

blocked::~blocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

catcher::catcher() {
  const blocked guard;
  if (catchers++ > 0) return;
  const sigset_t mask = covered();
  for (const int sig : covered_list()) {
    struct sigaction old {};
    ::sigaction(sig, nullptr, &old);
    if ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN) continue;  // ignored by the caller: stays so
    struct sigaction act {};
    act.sa_handler = undo_and_reraise;
    act.sa_mask = mask;
    replaced.emplace_back(sig, old);
    ::sigaction(sig, &act, nullptr);
  }
}

catcher::~catcher() {
  const blocked guard;
  if (--catchers > 0) return;
  for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) ::sigaction(it->first, &it->second, nullptr);
  replaced.clear();
}

void remove_on_signal(const std::string& name) {
  const blocked guard;
  const std::size_t n = std::min(name.size(), longest_name);
  std::memcpy(pending, name.data(), n);
  pending[n] = '\0';
}

void clear_on_signal(int fd) {
  const blocked guard;
  terminal = fd;
}

}  // namespace velmor::signals
