#include "reading/reader.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "base/failure.hpp"
#include "base/io_buffer.hpp"
#include "scan/digits.hpp"

namespace velmor {
namespace {

using digits::is_digit;
using digits::is_space;

// A token is shown by at most this many bytes; one longer is judged as it
// streams in, from these bytes on.
constexpr std::size_t shown = 40;

constexpr bool is_line_end(char c) noexcept { return c == '\n' || c == '\r'; }

// The token as it can be shown on one line: its first `shown` bytes, then
// "..." if `more`, bytes that are not printable ASCII as \xNN.
std::string quote(std::string_view text, bool more) {
  std::string out = "'";
  for (const char c : text.substr(0, shown)) {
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

// A token of at most `shown` bytes, whole: an optional sign and digits that fill it.
verdict judge_whole(std::string_view tok, unsigned bits, std::int64_t& v) {
  const char* first = tok.data();
  const char* last = first + tok.size();
  // from_chars takes a minus sign but not a plus sign.
  if (*first == '+') {
    ++first;
    if (first == last || !is_digit(*first)) return verdict::not_a_number;
  }
  std::from_chars_result res{};
  if (bits == 32) {
    std::int32_t w = 0;
    res = std::from_chars(first, last, w);
    v = w;
  } else {
    res = std::from_chars(first, last, v);
  }
  // Not a number at all unless the digits fill the token; only then can it
  // be out of range.
  if (res.ptr != last || (res.ec != std::errc{} && res.ec != std::errc::result_out_of_range))
    return verdict::not_a_number;
  return res.ec == std::errc{} ? verdict::number : verdict::out_of_range;
}

// A token longer than `shown` bytes, judged byte by byte: leading zeros are
// skipped, and the first byte that is not a digit, or the first significant
// digit beyond what `bits` bits can hold, decides at once.
class long_number {
 public:
  // Starts after the token's sign, if any.
  long_number(unsigned bits, bool negative) noexcept : most_(bits == 32 ? 10 : 19), bits_(bits), negative_(negative) {}

  // Takes the next byte of the token; false once the token is decided to be
  // no number in range, `why` then saying which.
  bool take(char c) noexcept {
    if (!is_digit(c)) {
      why_ = verdict::not_a_number;
      return false;
    }
    if (count_ == 0 && c == '0') return true;
    if (count_ == most_) {
      why_ = verdict::out_of_range;
      return false;
    }
    u_ = 10 * u_ + static_cast<unsigned>(c - '0');
    ++count_;
    return true;
  }
  verdict why() const noexcept { return why_; }

  // At the end of the token, all of whose bytes were taken.
  verdict finish(std::int64_t& v) const noexcept {
    const std::uint64_t limit = std::uint64_t{1} << (bits_ - 1);  // the magnitude of the smallest value
    if (u_ > (negative_ ? limit : limit - 1)) return verdict::out_of_range;
    v = negative_ ? static_cast<std::int64_t>(0 - u_) : static_cast<std::int64_t>(u_);
    return verdict::number;
  }

 private:
  // 2^31 - 1 has 10 digits, 2^63 - 1 has 19.
  unsigned most_;
  unsigned bits_;
  bool negative_;
  std::uint64_t u_ = 0;  // the significant digits, at most 19: no wrap
  unsigned count_ = 0;
  verdict why_ = verdict::number;
};

}  // namespace

// Counted in bytes, 255 at a time so that a byte's count cannot wrap; the
// inner loop vectorizes. Measured by reader_bench's line_ends_bytes against
// line_ends_plain, a plain loop over the bytes, on the text of a velmor.in of
// random lines and queries: 6.2 times as fast (2.06 ms against 12.8 ms), 6.4
// with CRLF line ends (crlf:1, 2.11 ms against 13.6 ms). A short cut for
// texts without a CR (memchr, then the LFs alone) ran no faster.
std::uint64_t line_ends(const char* p, std::size_t n, bool after_cr) noexcept {
  if (n == 0) return 0;
  std::uint64_t count = p[0] == '\r' || (p[0] == '\n' && !after_cr) ? 1 : 0;
  for (std::size_t i = 1; i < n;) {
    const std::size_t m = std::min<std::size_t>(n - i, 255);
    std::uint8_t part = 0;
    for (std::size_t j = i; j < i + m; ++j) {
      // Branch-free, so that it vectorizes.
      const auto cr = static_cast<std::uint8_t>(p[j] == '\r');
      const auto lf = static_cast<std::uint8_t>(static_cast<std::uint8_t>(p[j] == '\n') &
                                                static_cast<std::uint8_t>(p[j - 1] != '\r'));
      part = static_cast<std::uint8_t>(part + (cr | lf));
    }
    count += part;
    i += m;
  }
  return count;
}

reader::reader(std::string path) : path_(std::move(path)) {
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw failure("cannot open " + path_ + ": " + std::strerror(errno));
  buf_.resize(io_buffer_size + 1 + digits::slack);
  buf_[0] = '\0';
}

reader::reader(std::string path, int fd) : path_(std::move(path)), fd_(fd) {
  try {
    buf_.resize(io_buffer_size + 1 + digits::slack);
  } catch (...) {
    ::close(fd_);
    throw;
  }
  buf_[0] = '\0';
}

reader::reader(std::string path, int fd, place from)
    : path_(std::move(path)),
      fd_(fd),
      owns_fd_(false),
      positioned_(true),
      base_(from.offset),
      dropped_lines_(from.lines),
      dropped_last_(from.before) {
  buf_.resize(io_buffer_size + 1 + digits::slack);
  buf_[0] = '\0';
}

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
  if (keep > 0) {
    dropped_lines_ += line_ends(buf_.data(), keep, dropped_last_ == '\r');
    dropped_last_ = buf_[keep - 1];
    std::copy(buf_.begin() + static_cast<std::ptrdiff_t>(keep), buf_.begin() + static_cast<std::ptrdiff_t>(end_),
              buf_.begin());
    pos_ -= keep;
    end_ -= keep;
    base_ += keep;
  }
  buf_[end_] = '\0';
  if (eof_ || end_ == io_buffer_size) return !eof_;
  for (;;) {
    const ssize_t got = positioned_
                            ? ::pread(fd_, buf_.data() + end_, io_buffer_size - end_, static_cast<off_t>(base_ + end_))
                            : ::read(fd_, buf_.data() + end_, io_buffer_size - end_);
    if (got > 0) {
      end_ += static_cast<std::size_t>(got);
      buf_[end_] = '\0';
      return true;
    }
    if (got == 0) {
      eof_ = true;
      return false;
    }
    if (errno != EINTR) throw failure("cannot read " + path_ + ": " + std::strerror(errno));
  }
}

// The line of the byte at `upto` in buf_.
std::uint64_t reader::line_at(std::size_t upto) const noexcept {
  return dropped_lines_ + 1 + line_ends(buf_.data(), upto, dropped_last_ == '\r');
}

verdict reader::judge(unsigned bits, std::int64_t& v) {
  at_eof_ = false;
  long_ = false;
  long_line_pending_ = false;
  for (;;) {
    while (pos_ < end_ && is_space(buf_[pos_])) ++pos_;
    if (pos_ < end_) break;
    if (!refill(pos_)) {
      at_eof_ = true;
      return verdict::end_of_file;
    }
  }
  // The token, or its first shown + 1 bytes: enough to tell a long one.
  std::size_t start = pos_;
  for (;;) {
    while (pos_ < end_ && pos_ - start <= shown && !is_space(buf_[pos_])) ++pos_;
    if (pos_ < end_ || pos_ - start > shown) break;
    const bool more = refill(start);  // moves the token to the front
    start = 0;
    if (!more) break;
  }
  start_ = start;
  size_ = pos_ - start;
  if (size_ <= shown) return judge_whole({buf_.data() + start_, size_}, bits, v);
  return stream(bits, v);
}

// A token longer than `shown` bytes, judged as it is read (see long_number),
// so that none of it is kept but what a message shows.
verdict reader::stream(unsigned bits, std::int64_t& v) {
  long_ = true;
  long_line_pending_ = true;
  long_seen_.text = quote({buf_.data() + start_, shown}, true);
  pos_ = start_;
  const bool negative = buf_[pos_] == '-';
  if (buf_[pos_] == '-' || buf_[pos_] == '+') ++pos_;
  long_number num(bits, negative);
  for (;;) {
    for (; pos_ < end_ && !is_space(buf_[pos_]); ++pos_) {
      if (!num.take(buf_[pos_])) return num.why();
    }
    if (pos_ < end_ || !refill(pos_)) break;
  }
  return num.finish(v);
}

place reader::where() const noexcept {
  return {base_ + pos_, line_at(pos_) - 1, pos_ > 0 ? buf_[pos_ - 1] : dropped_last_};
}

token_seen reader::last() const {
  if (long_) {
    token_seen seen = long_seen_;
    if (long_line_pending_) seen.line = line_at(start_);
    return seen;
  }
  if (!at_eof_) return {line_at(start_), quote({buf_.data() + start_, size_}, false)};
  // At the end of the file its last line; a line end that ends the file
  // starts none.
  std::uint64_t line = line_at(end_);
  const char last_byte = end_ > 0 ? buf_[end_ - 1] : dropped_last_;
  if (is_line_end(last_byte) && line > 1) --line;
  return {line, ""};
}

}  // namespace velmor
