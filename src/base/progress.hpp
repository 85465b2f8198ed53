// How far a run is, for --progress, on standard error: the stage (reading
// the lines, building the tree), then the queries answered of q, the
// percentage, the rate, the time elapsed and the time left.
//
// On a terminal it is one line, drawn again in place five times a second by
// a thread of its own that sleeps in between, cut one column short of the
// terminal's width (none on a terminal one column wide), the cursor left in
// its first column; at the end done() leaves a summary line, and a failure
// (the progress ended without done()) or a signal that ends the run leaves
// the line cleared, with whatever the terminal echoed over it (^C), so that
// whatever is printed next starts a line of its own. Elsewhere (a file,
// a pipe) a plain line every five seconds and the summary at the end.
//
// Off, it does nothing at all.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/signals.hpp"

namespace velmor {

class progress {
 public:
  enum class stage { starting, reading, building, answering };

  // Shows the progress on `fd` when `on`.
  explicit progress(bool on, int fd = 2);
  progress(const progress&) = delete;
  progress& operator=(const progress&) = delete;
  ~progress();

  // The run has moved on to `s`; `total`: the lines being built, the queries
  // to answer.
  void enter(stage s, std::uint64_t total = 0);
  // Where the answering counts the queries answered (in any order, from any
  // thread); nullptr when off.
  std::atomic<std::uint64_t>* answered() noexcept { return on_ ? &answered_ : nullptr; }
  // The run succeeded: the summary line.
  void done();

  // Whether the progress line is drawn on the terminal that `fd` writes to.
  bool shares_terminal_with(int fd) const;

  // The line taken off the terminal for the life of the hold, then drawn
  // again: for writing answers to the same terminal.
  class hold {
   public:
    explicit hold(progress* p);
    hold(const hold&) = delete;
    hold& operator=(const hold&) = delete;
    ~hold();

   private:
    progress* p_;
  };

 private:
  using clock = std::chrono::steady_clock;

  void tick();
  void stop_ticker();
  std::string text(clock::time_point now) const;
  void draw(const std::string& line);
  void clear();
  void put(std::string_view bytes, bool line_stands);

  const bool on_;
  const int fd_;
  bool terminal_ = false;
  clock::time_point start_;
  clock::time_point stage_start_;
  std::atomic<std::uint64_t> answered_{0};

  mutable std::mutex m_;  // guards what follows, and the writes to fd_
  std::condition_variable wake_;
  stage stage_ = stage::starting;
  std::uint64_t total_ = 0;
  std::uint64_t lines_ = 0;
  bool held_ = false;
  bool drawn_ = false;  // a line stands on the terminal, not yet ended
  bool stopping_ = false;
  clock::time_point last_log_;
  std::optional<signals::catcher> catcher_;  // on a terminal
  std::thread ticker_;
};

}  // namespace velmor
