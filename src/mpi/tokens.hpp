// velmor.in's tokens read from any place on with pread, each number judged as
// velmor judges it: a plain number here, anything else (a long token, a sign
// alone, a byte that is no digit, a number out of range) by velmor's own
// one-stream reader started at the token's place, so that its value and its
// message are velmor's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "reading/reader.hpp"
#include "scan/place.hpp"
#include "scan/text_buffer.hpp"
#include "scan/token.hpp"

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
  [[nodiscard]] verdict next(unsigned bits, std::int64_t& v);

  [[nodiscard]] const token_seen& seen() const noexcept { return seen_; }

  // The token of the last next() that gave a number, as a message shows it.
  [[nodiscard]] token_seen describe_last(unsigned bits);

 private:
  bool refill(std::size_t keep);
  verdict hand_over(std::size_t start, unsigned bits, std::int64_t& v);

  std::string path_;
  int fd_;
  scan::text_buffer buf_;
  std::size_t pos_ = 0;
  place last_{};  // where the last token began, once asked for
  std::size_t last_start_ = 0;
  bool last_in_buffer_ = true;
  token_seen seen_;
};

}  // namespace velmor::mpi
