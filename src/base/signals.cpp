#include "base/signals.hpp"

#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace velmor::signals {
namespace {

// The one piece of global state: what a handler does (the file to remove, the
// terminal whose line it clears), and what the handlers replaced. Written
// only while the covered signals are blocked.
char file_to_remove[longest_name + 1];
volatile sig_atomic_t line_terminal = -1;
int catchers_alive = 0;
std::vector<std::pair<int, struct sigaction>> replaced_actions;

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

// Where the progress line is, between the thread that writes it and a
// handler: the one part of that state that a thread writes while a handler
// may run elsewhere.
enum class line_state { none, standing, being_written, taken_by_signal };
std::atomic<line_state> line{line_state::none};
static_assert(std::atomic<line_state>::is_always_lock_free, "a handler may touch only lock-free atomics");

// What a handler does for the line: waits for a write under way on another
// thread, takes the terminal, so that no write starts after, and clears the
// line if one stands. The cursor stands in the line's first column (see
// progress.cpp), so that a ^C echoed writes over the line, never wraps below
// it, and "\r\033[K" wipes all of it.
void clear_line() {
  int polls_left = 100;
  constexpr struct timespec poll_every = {0, 1'000'000};  // a millisecond
  line_state was = line.load();
  for (;;) {
    if (was == line_state::being_written && polls_left-- > 0) {
      ::nanosleep(&poll_every, nullptr);
      was = line.load();
    } else if (line.compare_exchange_weak(was, line_state::taken_by_signal)) {
      break;
    }
  }
  // Given up waiting, the clear may come before the write it waited for.
  if (was != line_state::standing && was != line_state::being_written) return;
  constexpr char clear[] = "\r\033[K";
  const ssize_t wrote = ::write(line_terminal, clear, sizeof clear - 1);
  (void)wrote;  // nothing more to do for a line that stays
}

extern "C" void undo_and_reraise(int sig) {
  if (line_terminal >= 0) clear_line();
  if (file_to_remove[0] != '\0') ::unlink(file_to_remove);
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
  if (catchers_alive++ > 0) return;
  const sigset_t mask = covered();
  for (const int sig : covered_list()) {
    struct sigaction old {};
    ::sigaction(sig, nullptr, &old);
    if ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN) continue;  // ignored by the caller: stays so
    struct sigaction act {};
    act.sa_handler = undo_and_reraise;
    act.sa_mask = mask;
    replaced_actions.emplace_back(sig, old);
    ::sigaction(sig, &act, nullptr);
  }
}

catcher::~catcher() {
  const blocked guard;
  if (--catchers_alive > 0) return;
  for (auto it = replaced_actions.rbegin(); it != replaced_actions.rend(); ++it)
    ::sigaction(it->first, &it->second, nullptr);
  replaced_actions.clear();
}

void remove_on_signal(const std::string& name) {
  const blocked guard;
  const std::size_t n = std::min(name.size(), longest_name);
  std::memcpy(file_to_remove, name.data(), n);
  file_to_remove[n] = '\0';
}

void clear_on_signal(int fd) {
  const blocked guard;
  line.store(line_state::none);
  line_terminal = fd;
}

bool begin_line_write() {
  line_state was = line.load();
  return was != line_state::taken_by_signal && line.compare_exchange_strong(was, line_state::being_written);
}

void end_line_write(bool line_stands) {
  line_state was = line_state::being_written;
  // Fails only where a handler gave up waiting and took the terminal.
  line.compare_exchange_strong(was, line_stands ? line_state::standing : line_state::none);
}

}  // namespace velmor::signals
