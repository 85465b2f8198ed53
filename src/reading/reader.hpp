// A tokenizer of white-space separated decimal integers, read through a buffer
// of io_buffer_size bytes: memory stays the same whatever the file holds, a
// token without end included. It knows numbers of 32 and 64 bits and nothing
// of what they stand for; a token that is not a number in range is described
// (its line, its text as a message shows it, why) for the caller to report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "scan/digits.hpp"
#include "scan/line_ends.hpp"
#include "scan/number.hpp"
#include "scan/place.hpp"
#include "scan/text_buffer.hpp"
#include "scan/token.hpp"

namespace velmor {

class reader {
 public:
  // Opens `path` for reading; failure "cannot open <path>: <reason>". A read
  // that fails later: "cannot read <path>: <reason>".
  explicit reader(const std::string& path);
  // Reads `fd`, already open on `path`, from where it stands (read(2): a
  // FIFO, a device, a terminal), and closes it at the end.
  reader(std::string path, int fd);
  // Reads `fd`, open on the regular file `path`, with pread from `from` on, as
  // if the bytes before it had been read: lines are counted from from.lines,
  // a line end split at `from` counts once. `fd` stays open.
  reader(std::string path, int fd, place from);
  reader(const reader&) = delete;
  reader& operator=(const reader&) = delete;
  ~reader();

  const std::string& path() const noexcept { return path_; }

  // The next token as a number of T (std::int32_t or std::int64_t). Anything
  // but verdict::number leaves v alone; last() then describes the token.
  template <class T>
  [[nodiscard]] verdict next(T& v) {
    const char* p = buf_.data() + pos_;
    std::int64_t u = 0;
    if (digits::read(p, u) && scan::fits(u, sizeof(T) * 8)) [[likely]] {
      pos_ = static_cast<std::size_t>(p - buf_.data());
      v = static_cast<T>(u);
      return verdict::number;
    }
    std::int64_t w = 0;
    const verdict got = judge(sizeof(T) * 8, w);
    if (got == verdict::number) v = static_cast<T>(w);
    return got;
  }

  // The next token judged in full as a number of `bits` (32 or 64) bits, so
  // that last() describes it whatever it is.
  [[nodiscard]] verdict judge(unsigned bits, std::int64_t& v);

  // The token of the last judge().
  [[nodiscard]] token_seen last() const;

  // Where reading stands: after the last token judged (at the byte that
  // decided a long token that is no number in range).
  [[nodiscard]] place where() const noexcept;

 private:
  bool refill(std::size_t keep);
  std::uint64_t line_at(std::size_t upto) const noexcept;
  verdict stream(unsigned bits, std::int64_t& v);

  std::string path_;
  int fd_ = -1;
  bool owns_fd_ = true;
  scan::text_buffer buf_;  // read with pread from a place, else with read(2)
  std::size_t pos_ = 0;    // next byte to read

  // The token of the last judge(): at [start_, start_ + size_) of buf_ when it
  // is short, else its line and text kept aside; at_eof_ when there was none.
  // A long token's line is counted only when asked for or before its start
  // leaves the buffer (long_line_pending_): counting it at once would cost a
  // pass over the buffer for every long token.
  bool at_eof_ = false;
  bool long_ = false;
  std::size_t start_ = 0;
  std::size_t size_ = 0;
  token_seen long_seen_;
  bool long_line_pending_ = false;
};

// A token that needs judging in full, handed to a reader of its own started
// at `at` on fd (the regular file `path`, which stays open): its verdict on the
// next token as a number of `bits` (32 or 64) bits, how a message shows that
// token, and where the reader stopped, for the caller to go on from there.
struct judged_token {
  verdict got = verdict::end_of_file;
  token_seen seen;
  place resume;
};
[[nodiscard]] judged_token judge_at(const std::string& path, int fd, place at, unsigned bits, std::int64_t& v);

}  // namespace velmor
