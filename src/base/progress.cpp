#include "base/progress.hpp"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

namespace velmor {
namespace {

using namespace std::chrono_literals;

constexpr auto redraw = 200ms;  // on a terminal
constexpr auto log_every = 5s;  // elsewhere

// 10000000 as "10,000,000".
std::string grouped(std::uint64_t v) {
  std::string digits = std::to_string(v);
  for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, 1, ',');
  return digits;
}

// A duration as a clock shows it: "0:05", "12:34", "1:02:03".
std::string clock_time(double seconds) {
  const auto s = static_cast<std::uint64_t>(seconds < 0 ? 0 : seconds);
  char buf[32];
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
  } else {
    std::snprintf(buf, sizeof buf, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                  static_cast<unsigned long long>(s % 60));
  }
  return buf;
}

// Queries a second: "850/s", "12.5 k/s", "3.1 M/s".
std::string rate(double per_second) {
  char buf[32];
  if (per_second >= 1e6) {
    std::snprintf(buf, sizeof buf, "%.1f M/s", per_second / 1e6);
  } else if (per_second >= 1e3) {
    std::snprintf(buf, sizeof buf, "%.1f k/s", per_second / 1e3);
  } else {
    std::snprintf(buf, sizeof buf, "%.0f/s", per_second);
  }
  return buf;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // progress is never worth failing the run for
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool is_terminal(int fd) {
  const char* term = std::getenv("TERM");
  return ::isatty(fd) == 1 && (term == nullptr || std::string_view(term) != "dumb");
}

}  // namespace

progress::progress(bool on, int fd) : on_(on), fd_(fd) {
  if (!on_) return;
  terminal_ = is_terminal(fd_);
  start_ = stage_start_ = last_log_ = clock::now();
  if (terminal_) {
    catcher_.emplace();
    signals::clear_on_signal(fd_);
  }
  // The ticker takes no signal: they are the main thread's.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    ticker_ = std::thread([this] { tick(); });
  } catch (const std::system_error&) {
    // No thread to be had (a limit on them): the line changes only with the
    // stages then, never failing the run.
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

progress::~progress() {
  if (!on_) return;
  stop_ticker();
  const std::lock_guard lock(m_);
  clear();
  if (terminal_) signals::clear_on_signal(-1);
}

void progress::stop_ticker() {
  {
    const std::lock_guard lock(m_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (ticker_.joinable()) ticker_.join();
}

void progress::tick() {
  std::unique_lock lock(m_);
  while (!stopping_) {
    wake_.wait_for(lock, terminal_ ? clock::duration(redraw) : clock::duration(log_every),
                   [this] { return stopping_; });
    if (stopping_) return;
    const clock::time_point now = clock::now();
    if (terminal_) {
      if (!held_) draw(text(now));
    } else if (now - last_log_ >= log_every - redraw) {
      write_all(fd_, text(now) + "\n");
      last_log_ = now;
    }
  }
}

std::string progress::text(clock::time_point now) const {
  const double elapsed = seconds(now - start_);
  switch (stage_) {
    case stage::starting:
      return "velmor: starting, " + clock_time(elapsed);
    case stage::reading:
      return "velmor: reading the lines, " + clock_time(elapsed);
    case stage::building:
      return "velmor: building the tree of " + grouped(total_) + " lines, " + clock_time(elapsed);
    case stage::answering:
      break;
  }
  const std::uint64_t done = std::min(answered_.load(std::memory_order_relaxed), total_);
  std::string s = "velmor: " + grouped(done) + " of " + grouped(total_) + " queries (" +
                  std::to_string(total_ == 0 ? 100 : done * 100 / total_) + "%)";
  const double answering = seconds(now - stage_start_);
  if (done > 0 && answering > 0) {
    const double per_second = static_cast<double>(done) / answering;
    s += ", " + rate(per_second) + ", " + clock_time(elapsed) + " elapsed, " +
         clock_time(static_cast<double>(total_ - done) / per_second) + " left";
  } else {
    s += ", " + clock_time(elapsed) + " elapsed";
  }
  return s;
}

// Called with m_ held, on a terminal.
void progress::draw(const std::string& line) {
  struct winsize ws {};
  const std::size_t width = ::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
  // One column wide, a line would wrap with its first character.
  if (width == 1) {
    clear();
    return;
  }
  // One column short of the width, so that the cursor never wraps; then back
  // to the first column, so that what the terminal echoes while the line
  // stands (^C as Ctrl-C ends the run, keys typed ahead) writes over the line
  // in its row, never wrapping below it, and a clear wipes all of it.
  std::string bytes(1, '\r');
  bytes.append(line, 0, width - 1).append("\033[K\r");
  put(bytes, true);
}

// Called with m_ held.
void progress::clear() {
  if (!drawn_) return;
  put("\r\033[K", false);
}

// Called with m_ held, on a terminal.
void progress::put(std::string_view bytes, bool line_stands) {
  // A handler waits for a write of the line under way: never on this thread.
  const signals::blocked guard;
  if (!signals::begin_line_write()) return;
  write_all(fd_, bytes);
  signals::end_line_write(line_stands);
  drawn_ = line_stands;
}

void progress::enter(stage s, std::uint64_t total) {
  if (!on_) return;
  const std::lock_guard lock(m_);
  stage_ = s;
  total_ = total;
  if (s == stage::building) lines_ = total;
  stage_start_ = clock::now();
  if (terminal_ && !held_) draw(text(stage_start_));
}

void progress::done() {
  if (!on_) return;
  stop_ticker();
  const std::lock_guard lock(m_);
  const clock::time_point now = clock::now();
  const double answering = seconds(now - stage_start_);
  const double took = seconds(now - start_);
  char took_text[32];
  std::snprintf(took_text, sizeof took_text, "%.2f s", took);
  std::string summary = "velmor: answered " + grouped(total_) + " queries over " + grouped(lines_) + " lines in " +
                        (took < 60 ? std::string(took_text) : clock_time(took));
  if (answering > 0 && total_ > 0) summary += " (" + rate(static_cast<double>(total_) / answering) + ")";
  clear();
  write_all(fd_, summary + "\n");
}

bool progress::shares_terminal_with(int fd) const {
  if (!on_ || !terminal_ || ::isatty(fd) != 1) return false;
  struct stat a {};
  struct stat b {};
  return ::fstat(fd, &a) == 0 && ::fstat(fd_, &b) == 0 && a.st_rdev == b.st_rdev;
}

progress::hold::hold(progress* p) : p_(p != nullptr && p->on_ && p->terminal_ ? p : nullptr) {
  if (p_ == nullptr) return;
  const std::lock_guard lock(p_->m_);
  p_->held_ = true;
  p_->clear();
}

progress::hold::~hold() {
  if (p_ == nullptr) return;
  const std::lock_guard lock(p_->m_);
  p_->held_ = false;
  if (!p_->stopping_) p_->draw(p_->text(clock::now()));
}

}  // namespace velmor
