#include "input.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string>
#include <system_error>
#include <unistd.h>

#include "digits.hpp"
#include "failure.hpp"

namespace velmor {
namespace {

constexpr std::size_t buffer_size = std::size_t{1} << 20;

using digits::is_digit;
using digits::is_space;

// Line ends in [p, p + n). Counted in bytes, 255 at a time, the inner loop
// vectorizes: measured on velmor.in, a quarter of the instructions that
// std::count takes.
std::uint64_t line_ends(const char* p, std::size_t n) noexcept {
  std::uint64_t count = 0;
  while (n > 0) {
    const std::size_t m = std::min<std::size_t>(n, 255);
    std::uint8_t part = 0;
    for (std::size_t i = 0; i < m; ++i) part = static_cast<std::uint8_t>(part + static_cast<std::uint8_t>(p[i] == '\n'));
    count += part;
    p += m;
    n -= m;
  }
  return count;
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
  buf_.resize(buffer_size + 1 + digits::slack);
  buf_[0] = '\0';
}

input::~input() {
  if (fd_ >= 0) ::close(fd_);
}

// Drops the bytes before `keep` and reads more after what is left. False at the
// end of the file.
bool input::refill(std::size_t keep) {
  if (keep > 0) {
    dropped_lines_ += line_ends(buf_.data(), keep);
    dropped_line_end_ = buf_[keep - 1] == '\n';
    std::copy(buf_.begin() + static_cast<std::ptrdiff_t>(keep), buf_.begin() + static_cast<std::ptrdiff_t>(end_), buf_.begin());
    pos_ -= keep;
    end_ -= keep;
  }
  buf_[end_] = '\0';
  if (eof_) return false;
  if (end_ + 1 + digits::slack == buf_.size()) buf_.resize(2 * buf_.size());  // one token fills the buffer
  for (;;) {
    const ssize_t got = ::read(fd_, buf_.data() + end_, buf_.size() - 1 - digits::slack - end_);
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
  line += line_ends(buf_.data(), upto);
  if (upto > 0) line_end_last = buf_[upto - 1] == '\n';
  if (found.empty() && line_end_last && line > 1) --line;
  std::string msg = path_ + ":" + std::to_string(line) + ": expected " + describe(what, index) + ", found ";
  msg += found.empty() ? std::string("end of file") : quote(found);
  if (why != nullptr) msg += std::string(" (") + why + ")";
  throw failure(msg);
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
  // Not a number at all unless the digits fill the token; only then can it
  // be out of range.
  if (ptr != last || (ec != std::errc{} && ec != std::errc::result_out_of_range)) fail(what, index, tok, nullptr);
  if (ec == std::errc::result_out_of_range) {
    fail(what, index, tok, sizeof(T) == 4 ? "out of the 32-bit range" : "out of the 64-bit range");
  }
  if (what == field::lines && v < 0) fail(what, index, tok, "negative");
  return v;
}

template std::int32_t input::read_token<std::int32_t>(field, std::int64_t);
template std::int64_t input::read_token<std::int64_t>(field, std::int64_t);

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
