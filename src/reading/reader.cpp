#include "reading/reader.hpp"

#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "base/io_buffer.hpp"
#include "scan/digits.hpp"
#include "scan/file_read.hpp"
#include "scan/number.hpp"

namespace velmor {
namespace {

using digits::is_digit;
using digits::is_space;

// A message shows at most this many bytes of a token; a longer token is
// judged as it streams in, from these bytes on.
constexpr std::size_t bytes_shown = 40;

constexpr bool is_line_end(char c) noexcept { return c == '\n' || c == '\r'; }

// The token as it can be shown on one line: its first `bytes_shown` bytes,
// then "..." if `more`, bytes that are not printable ASCII as \xNN.
std::string quote(std::string_view text, bool more) {
  std::string out = "'";
  for (const char c : text.substr(0, bytes_shown)) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    }
  }
  if (more) out += "...";
  return out + "'";
}

// A token longer than `bytes_shown` bytes, judged byte by byte: the first
// byte that is not a digit, or the first significant digit beyond what `bits`
// bits can hold, decides at once.
class long_number {
 public:
  // Starts after the token's sign, if any.
  long_number(unsigned bits, bool negative) noexcept : digits_(bits), bits_(bits), negative_(negative) {}

  // Takes the next byte of the token; false once the token is decided to be
  // no number in range, `why` then saying which.
  [[nodiscard]] bool take(char c) noexcept {
    if (!is_digit(c)) {
      why_ = verdict::not_a_number;
      return false;
    }
    if (!digits_.take(c)) {
      why_ = verdict::out_of_range;
      return false;
    }
    return true;
  }
  [[nodiscard]] verdict why() const noexcept { return why_; }

  // At the end of the token, all of whose bytes were taken.
  [[nodiscard]] verdict finish(std::int64_t& v) const noexcept {
    return scan::signed_value(digits_.value(), negative_, bits_, v) ? verdict::number : verdict::out_of_range;
  }

 private:
  scan::magnitude digits_;
  unsigned bits_;
  bool negative_;
  verdict why_ = verdict::number;
};

}  // namespace

reader::reader(const std::string& path) : reader(path, scan::open_for_reading(path)) {}

// The descriptor is closed should the buffer not be made.
reader::reader(std::string path, int fd) try : path_(std::move(path)), fd_(fd), buf_(io_buffer_size, place{}, false) {
} catch (...) {
  ::close(fd);
  throw;
}

reader::reader(std::string path, int fd, place from)
    : path_(std::move(path)), fd_(fd), owns_fd_(false), buf_(io_buffer_size, from, true) {}

reader::~reader() {
  if (owns_fd_ && fd_ >= 0) ::close(fd_);
}

// Drops the bytes before `keep` and reads more after what is left. False at
// the end of the file.
bool reader::refill(std::size_t keep) {
  if (long_line_pending_) {
    long_seen_.line = line_at(start_);
    long_line_pending_ = false;
  }
  const bool more = buf_.refill(path_, fd_, keep);
  pos_ -= keep;
  return more;
}

// The line of the byte at `upto` in buf_.
std::uint64_t reader::line_at(std::size_t upto) const noexcept { return buf_.at(upto).lines + 1; }

verdict reader::judge(unsigned bits, std::int64_t& v) {
  at_eof_ = false;
  long_ = false;
  long_line_pending_ = false;
  // The buffer refills itself here: no long token's line is pending yet.
  if (!buf_.skip_space(path_, fd_, pos_)) {
    at_eof_ = true;
    return verdict::end_of_file;
  }
  // The token, or its first bytes_shown + 1 bytes: enough to tell a long one.
  start_ = buf_.gather_token(path_, fd_, pos_, bytes_shown);
  size_ = pos_ - start_;
  if (size_ <= bytes_shown) return scan::judge_plain(buf_.data() + start_, buf_.data() + pos_, bits, v);
  return stream(bits, v);
}

// A token longer than `bytes_shown` bytes, judged as it is read (see
// long_number), so that none of it is kept but what a message shows.
verdict reader::stream(unsigned bits, std::int64_t& v) {
  long_ = true;
  long_line_pending_ = true;
  long_seen_.text = quote({buf_.data() + start_, bytes_shown}, true);
  pos_ = start_;
  const char sign = buf_.data()[pos_];
  if (sign == '-' || sign == '+') ++pos_;
  long_number num(bits, sign == '-');
  for (;;) {
    for (; pos_ < buf_.size() && !is_space(buf_.data()[pos_]); ++pos_) {
      if (!num.take(buf_.data()[pos_])) return num.why();
    }
    if (pos_ < buf_.size() || !refill(pos_)) break;
  }
  return num.finish(v);
}

place reader::where() const noexcept { return buf_.at(pos_); }

token_seen reader::last() const {
  if (long_) {
    token_seen seen = long_seen_;
    if (long_line_pending_) seen.line = line_at(start_);
    return seen;
  }
  if (!at_eof_) return {line_at(start_), quote({buf_.data() + start_, size_}, false)};
  // At the end of the file its last line; a line end that ends the file
  // starts none.
  const place end = buf_.at(buf_.size());
  std::uint64_t line = end.lines + 1;
  if (is_line_end(end.before) && line > 1) --line;
  return {line, ""};
}

judged_token judge_at(const std::string& path, int fd, place at, unsigned bits, std::int64_t& v) {
  reader judged(path, fd, at);
  judged_token out;
  out.got = judged.judge(bits, v);
  out.seen = judged.last();
  out.resume = judged.where();
  return out;
}

}  // namespace velmor
