// A tokenizer of white-space separated decimal integers, read through a buffer
// of io_buffer_size bytes: memory stays the same whatever the file holds, a
// token without end included. It knows numbers of 32 and 64 bits and nothing
// of what they stand for; a token that is not a number in range is described
// (its line, its text as a message shows it, why) for the caller to report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "scan/digits.hpp"

namespace velmor {

// What the next token turned out to be.
enum class verdict { number, end_of_file, not_a_number, out_of_range };

// A point in a file: its byte offset, the line ends before it and the byte
// before it (NUL at the start of the file).
struct place {
  std::uint64_t offset = 0;
  std::uint64_t lines = 0;
  char before = '\0';
};

// The last token judged in full, as a message shows it.
struct token_seen {
  std::uint64_t line =
      0;             // its line; at the end of the file the last, if the file ends with a line end the one it ends
  std::string text;  // quoted, its first 40 bytes and "..." after a longer one; empty at the end of the file
};

class reader {
 public:
  // Opens `path` for reading; failure "cannot open <path>: <reason>". A read
  // that fails later: "cannot read <path>: <reason>".
  explicit reader(std::string path);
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
  verdict next(T& v) {
    const char* p = buf_.data() + pos_;
    std::int64_t u = 0;
    if (digits::read(p, u) && u >= std::numeric_limits<T>::min() && u <= std::numeric_limits<T>::max()) [[likely]] {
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
  verdict judge(unsigned bits, std::int64_t& v);

  // The token of the last judge().
  token_seen last() const;

  // Where reading stands: after the last token judged (at the byte that
  // decided a long token that is no number in range).
  place where() const noexcept;

 private:
  bool refill(std::size_t keep);
  std::uint64_t line_at(std::size_t upto) const noexcept;
  verdict stream(unsigned bits, std::int64_t& v);

  std::string path_;
  int fd_ = -1;
  bool owns_fd_ = true;
  bool positioned_ = false;  // pread from base_ + end_ rather than read
  std::uint64_t base_ = 0;   // the file offset of buf_[0]
  std::vector<char> buf_;    // the buffered bytes, then a NUL, then digits::slack bytes
  std::size_t pos_ = 0;      // next byte to read
  std::size_t end_ = 0;      // end of the buffered bytes
  bool eof_ = false;
  std::uint64_t dropped_lines_ = 0;  // line ends in the bytes already dropped from buf_
  char dropped_last_ = '\0';         // the last of those bytes, NUL when none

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

// Line ends in [p, p + n): a CR, an LF or the pair CR LF. `after_cr` says
// whether the byte before p was a CR (whose LF then ends no further line).
std::uint64_t line_ends(const char* p, std::size_t n, bool after_cr) noexcept;

}  // namespace velmor
