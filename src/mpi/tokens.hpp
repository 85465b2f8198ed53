// velmor.in's tokens read from any place on with pread, each number judged as
// velmor judges it: a plain number here, anything else (a long token, a sign
// alone, a byte that is no digit, a number out of range) by velmor's own
// one-stream reader started at the token's place, so that its value and its
// message are velmor's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "reading/reader.hpp"

namespace velmor::mpi {

class token_cursor {
 public:
  // Reads the open regular file `fd` (named `path` in messages) from `from`,
  // a token's start or white space before one. `fd` stays open.
  token_cursor(std::string path, int fd, place from);

  // Passes over up to k tokens, whatever they hold: the number passed, fewer
  // at the end of the file.
  std::uint64_t skip(std::uint64_t k);

  // The next token as a number of `bits` (32 or 64) bits. Anything but
  // verdict::number leaves v alone; seen() then describes the token (or the
  // end of the file) as velmor's message shows it.
  verdict next(unsigned bits, std::int64_t& v);

  const token_seen& seen() const noexcept { return seen_; }

  // The token of the last next() that gave a number, as a message shows it.
  token_seen describe_last(unsigned bits);

 private:
  bool refill(std::size_t keep);
  place at(std::size_t i) const noexcept;
  verdict judge_at(std::size_t start, unsigned bits, std::int64_t& v);
  void restart(place from) noexcept;

  std::string path_;
  int fd_;
  std::vector<char> buf_;
  std::uint64_t base_ = 0;   // the file offset of buf_[0]
  std::uint64_t lines_ = 0;  // line ends before buf_[0]
  char before_ = '\0';       // the byte before buf_[0], NUL at the start of the file
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  place last_{};  // where the last token began, once asked for
  std::size_t last_start_ = 0;
  bool last_in_buffer_ = true;
  token_seen seen_;
};

}  // namespace velmor::mpi
