// Reading velmor.in: white-space separated, optionally signed decimal integers,
// read through a large buffer. Every number names what it is for, so that a
// bad one fails with the file's line, what was expected and what was found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "digits.hpp"
#include "envelope/envelope.hpp"

namespace velmor {

// What a number of velmor.in stands for; `index` is 1-based.
enum class field { lines, intercept, slope, queries, l, r, k };

class input {
 public:
  // Opens `path` for reading; failure "cannot open <path>: <reason>".
  explicit input(std::string path);
  input(const input&) = delete;
  input& operator=(const input&) = delete;
  ~input();

  std::int32_t read_i32(field what, std::int64_t index = 0) { return read<std::int32_t>(what, index); }
  std::int64_t read_i64(field what, std::int64_t index = 0) { return read<std::int64_t>(what, index); }

 private:
  // The common number inline, anything else (an odd or bad token, one that
  // reaches the end of the buffered bytes) by read_token.
  template <class T>
  T read(field what, std::int64_t index) {
    const char* p = buf_.data() + pos_;
    std::int64_t v = 0;
    if (digits::read(p, v) && v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max() &&
        !(what == field::lines && v < 0)) [[likely]] {
      pos_ = static_cast<std::size_t>(p - buf_.data());
      return static_cast<T>(v);
    }
    return read_token<T>(what, index);
  }
  template <class T>
  T read_token(field what, std::int64_t index);
  std::string_view token();
  bool refill(std::size_t keep);
  [[noreturn]] void fail(field what, std::int64_t index, std::string_view found, const char* why);

  std::string path_;
  int fd_ = -1;
  std::vector<char> buf_;  // the buffered bytes, then a NUL, then digits::slack bytes
  std::size_t pos_ = 0;  // next byte to read
  std::size_t end_ = 0;  // end of the buffered bytes
  bool eof_ = false;
  std::uint64_t dropped_lines_ = 0;  // line ends in the bytes already dropped from buf_
  bool dropped_line_end_ = false;    // the last dropped byte was a line end
};

// The line count and the lines: the first number of a line is its intercept,
// the second its slope.
std::vector<abc> read_lines(input& in);

}  // namespace velmor
