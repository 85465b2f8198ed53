#include "input.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string>
#include <system_error>
#include <unistd.h>

#include "failure.hpp"

namespace velmor {
namespace {

constexpr std::size_t buffer_size = std::size_t{1} << 20;

// The white space of the C locale: space, \t, \n, \v, \f, \r.
constexpr bool is_space(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The bytes after the buffered ones that eight-byte loads may touch.
constexpr std::size_t slack = 16;

std::uint64_t load8(const char* p) noexcept {
  std::uint64_t v = 0;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;  // first byte lowest
}

// How many of the eight bytes, first byte lowest, are digits before the first
// that is not.
unsigned digit_run(std::uint64_t chunk) noexcept {
  constexpr std::uint64_t high = 0xF0F0F0F0F0F0F0F0u;
  constexpr std::uint64_t zeros = 0x3030303030303030u;
  // A byte is a digit when it is 0x3? and adding 6 keeps it 0x3?. A carry out
  // of a byte >= 0xFA spoils only bytes after that non-digit.
  const std::uint64_t other = ((chunk & high) ^ zeros) | (((chunk + 0x0606060606060606u) & high) ^ zeros);
  return other == 0 ? 8 : static_cast<unsigned>(std::countr_zero(other)) / 8;
}

constexpr std::uint64_t pow10[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The value of the first len (1 to 8) bytes of chunk, all digits.
std::uint64_t digits_value(std::uint64_t chunk, unsigned len) noexcept {
  // The digits moved to the top bytes, then combined pairwise: 2, 4, 8 digits.
  std::uint64_t d = (chunk - 0x3030303030303030u) << (8 * (8 - len));
  d = (d * 10 + (d >> 8)) & 0x00FF00FF00FF00FFu;
  d = (d * 100 + (d >> 16)) & 0x0000FFFF0000FFFFu;
  d = (d * 10000 + (d >> 32)) & 0xFFFFFFFFu;
  return d;
}

std::string describe(field what, std::int64_t index) {
  const std::string i = std::to_string(index);
  switch (what) {
    case field::lines: return "the number of lines";
    case field::intercept: return "the intercept of line " + i;
    case field::slope: return "the slope of line " + i;
    case field::queries: return "the query count";
    case field::l: return "l of query " + i;
    case field::r: return "r of query " + i;
    case field::k: return "k of query " + i;
  }
  return "a number";
}

// The token as it can be shown on one line: at most 40 bytes, the rest elided,
// bytes that are not printable ASCII as \xNN.
std::string quote(std::string_view text) {
  constexpr std::size_t shown = 40;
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
  if (text.size() > shown) out += "...";
  return out + "'";
}

}  // namespace

input::input(std::string path) : path_(std::move(path)) {
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw failure("cannot open " + path_ + ": " + std::strerror(errno));
  buf_.resize(buffer_size + 1 + slack);
  buf_[0] = '\0';
}

input::~input() {
  if (fd_ >= 0) ::close(fd_);
}

// Drops the bytes before `keep` and reads more after what is left. False at the
// end of the file.
bool input::refill(std::size_t keep) {
  if (keep > 0) {
    dropped_lines_ += static_cast<std::uint64_t>(std::count(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(keep), '\n'));
    dropped_line_end_ = buf_[keep - 1] == '\n';
    std::copy(buf_.begin() + static_cast<std::ptrdiff_t>(keep), buf_.begin() + static_cast<std::ptrdiff_t>(end_), buf_.begin());
    pos_ -= keep;
    end_ -= keep;
  }
  buf_[end_] = '\0';
  if (eof_) return false;
  if (end_ + 1 + slack == buf_.size()) buf_.resize(2 * buf_.size());  // one token fills the buffer
  for (;;) {
    const ssize_t got = ::read(fd_, buf_.data() + end_, buf_.size() - 1 - slack - end_);
    if (got > 0) {
      end_ += static_cast<std::size_t>(got);
      buf_[end_] = '\0';
      return true;
    }
    if (got == 0) {
      eof_ = true;
      return false;
    }
    if (errno != EINTR) throw failure("cannot open " + path_ + ": " + std::strerror(errno));
  }
}

// The next token, or an empty view at the end of the file.
std::string_view input::token() {
  for (;;) {
    while (pos_ < end_ && is_space(buf_[pos_])) ++pos_;
    if (pos_ < end_) break;
    if (!refill(pos_)) return {};
  }
  std::size_t start = pos_;
  for (;;) {
    while (pos_ < end_ && !is_space(buf_[pos_])) ++pos_;
    if (pos_ < end_) break;
    // The token reaches the end of the buffered bytes: keep it and read on.
    const bool more = refill(start);  // moves the token to the front
    start = 0;
    if (!more) break;
  }
  return {buf_.data() + start, pos_ - start};
}

void input::fail(field what, std::int64_t index, std::string_view found, const char* why) {
  // The line of the token, or at the end of the file the last line.
  std::uint64_t line = dropped_lines_ + 1;
  bool line_end_last = dropped_line_end_;
  const std::size_t upto = found.empty() ? end_ : static_cast<std::size_t>(found.data() - buf_.data());
  line += static_cast<std::uint64_t>(std::count(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(upto), '\n'));
  if (upto > 0) line_end_last = buf_[upto - 1] == '\n';
  if (found.empty() && line_end_last && line > 1) --line;
  std::string msg = path_ + ":" + std::to_string(line) + ": expected " + describe(what, index) + ", found ";
  msg += found.empty() ? std::string("end of file") : quote(found);
  if (why != nullptr) msg += std::string(" (") + why + ")";
  throw failure(msg);
}

template <class T>
inline T input::read(field what, std::int64_t index) {
  // The common token, written by hand: measured, eight bytes at a time it
  // reads velmor.in several times faster than finding the token and then
  // calling from_chars. At most 18 digits cannot overflow; anything else (a
  // longer or odd token, one that reaches the end of the buffered bytes, a bad
  // or out-of-range number) takes the general path below. The NUL after the
  // buffered bytes ends every run of digits, and the slack after it keeps the
  // eight-byte loads inside the buffer.
  const char* p = buf_.data() + pos_;
  while (is_space(*p)) ++p;
  const bool negative = *p == '-';
  p += static_cast<int>(*p == '-' || *p == '+');
  std::uint64_t v = 0;
  unsigned count = 0;
  for (;;) {
    const std::uint64_t chunk = load8(p);
    const unsigned len = digit_run(chunk);
    if (len == 0) break;
    v = v * pow10[len] + digits_value(chunk, len);
    count += len;
    p += len;
    if (len < 8 || count > 18) break;
  }
  if (count > 0 && count <= 18 && is_space(*p)) {
    const auto s = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
    if (s >= std::numeric_limits<T>::min() && s <= std::numeric_limits<T>::max() && !(what == field::lines && s < 0)) {
      pos_ = static_cast<std::size_t>(p - buf_.data());
      return static_cast<T>(s);
    }
  }
  return read_token<T>(what, index);
}

template <class T>
T input::read_token(field what, std::int64_t index) {
  const std::string_view tok = token();
  if (tok.empty()) fail(what, index, tok, nullptr);
  const char* first = tok.data();
  const char* last = first + tok.size();
  // from_chars takes a minus sign but not a plus sign.
  if (*first == '+') {
    ++first;
    if (first == last || !is_digit(*first)) fail(what, index, tok, nullptr);
  }
  T v{};
  const auto [ptr, ec] = std::from_chars(first, last, v);
  if (ec == std::errc::result_out_of_range) {
    fail(what, index, tok, sizeof(T) == 4 ? "out of the 32-bit range" : "out of the 64-bit range");
  }
  if (ec != std::errc{} || ptr != last) fail(what, index, tok, nullptr);
  if (what == field::lines && v < 0) fail(what, index, tok, "negative");
  return v;
}

std::int32_t input::read_i32(field what, std::int64_t index) { return read<std::int32_t>(what, index); }
std::int64_t input::read_i64(field what, std::int64_t index) { return read<std::int64_t>(what, index); }

std::vector<abc> read_lines(input& in) {
  const std::int32_t n = in.read_i32(field::lines);
  std::vector<abc> line;
  // Grown as lines arrive, so that a count far beyond the file fails at its end.
  line.reserve(std::min<std::size_t>(static_cast<std::size_t>(n), std::size_t{1} << 20));
  for (std::int32_t i = 0; i < n; ++i) {
    abc f;
    f.intercept = in.read_i64(field::intercept, std::int64_t{i} + 1);
    f.slope = in.read_i64(field::slope, std::int64_t{i} + 1);
    line.push_back(f);
  }
  return line;
}

}  // namespace velmor
