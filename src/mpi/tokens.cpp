#include "mpi/tokens.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "base/failure.hpp"
#include "scan/digits.hpp"

namespace velmor::mpi {
namespace {

using digits::is_digit;
using digits::is_space;

constexpr std::size_t buffer_size = std::size_t{1} << 20;
// A token longer than this goes to the reader without being kept here; the
// reader shows 40 bytes and judges longer ones as they stream.
constexpr std::size_t kept = 64;

// A plain number of `bits` bits: an optional sign, digits that fill the
// token, at most 19 of them significant, in range. False for anything else,
// which the reader then judges (a false here is never a verdict).
bool plain(const char* p, const char* e, unsigned bits, std::int64_t& v) noexcept {
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  if (p == e) return false;
  while (p != e && *p == '0') ++p;
  if (e - p > 19) return false;
  std::uint64_t u = 0;  // at most 19 digits: no wrap
  for (; p != e; ++p) {
    if (!is_digit(*p)) return false;
    u = 10 * u + static_cast<unsigned>(*p - '0');
  }
  const std::uint64_t limit = std::uint64_t{1} << (bits - 1);
  if (u > (negative ? limit : limit - 1)) return false;
  v = negative ? static_cast<std::int64_t>(0 - u) : static_cast<std::int64_t>(u);
  return true;
}

}  // namespace

token_cursor::token_cursor(std::string path, int fd, place from)
    : path_(std::move(path)), fd_(fd), buf_(buffer_size + kept + 1 + digits::slack) {
  restart(from);
}

void token_cursor::restart(place from) noexcept {
  base_ = from.offset;
  lines_ = from.lines;
  before_ = from.before;
  pos_ = 0;
  end_ = 0;
  eof_ = false;
  buf_[0] = '\0';
}

// Drops the bytes before `keep`, counting their line ends, and reads more
// after what is left. False at the end of the file.
bool token_cursor::refill(std::size_t keep) {
  if (keep > 0) {
    lines_ += line_ends(buf_.data(), keep, before_ == '\r');
    before_ = buf_[keep - 1];
    std::memmove(buf_.data(), buf_.data() + keep, end_ - keep);
    pos_ -= keep;
    end_ -= keep;
    base_ += keep;
  }
  buf_[end_] = '\0';
  if (eof_) return false;
  const std::size_t room = buf_.size() - 1 - digits::slack - end_;
  for (;;) {
    const ssize_t got = ::pread(fd_, buf_.data() + end_, room, static_cast<off_t>(base_ + end_));
    if (got > 0) {
      end_ += static_cast<std::size_t>(got);
      buf_[end_] = '\0';  // ends the text for digits::read
      return true;
    }
    if (got == 0) {
      eof_ = true;
      return false;
    }
    if (errno != EINTR) throw failure("cannot read " + path_ + ": " + std::strerror(errno));
  }
}

place token_cursor::at(std::size_t i) const noexcept {
  return {base_ + i, lines_ + line_ends(buf_.data(), i, before_ == '\r'), i > 0 ? buf_[i - 1] : before_};
}

std::uint64_t token_cursor::skip(std::uint64_t k) {
  for (std::uint64_t passed = 0; passed < k; ++passed) {
    for (;;) {
      while (pos_ < end_ && is_space(buf_[pos_])) ++pos_;
      if (pos_ < end_) break;
      if (!refill(pos_)) return passed;
    }
    for (;;) {
      while (pos_ < end_ && !is_space(buf_[pos_])) ++pos_;
      if (pos_ < end_ || !refill(pos_)) break;
    }
  }
  return k;
}

verdict token_cursor::next(unsigned bits, std::int64_t& v) {
  for (;;) {
    while (pos_ < end_ && is_space(buf_[pos_])) ++pos_;
    if (pos_ < end_) break;
    if (!refill(pos_)) {
      // The reader at the end says which line velmor names there.
      reader r(path_, fd_, at(end_));
      std::int64_t none = 0;
      (void)r.judge(bits, none);
      seen_ = r.last();
      return verdict::end_of_file;
    }
  }
  // Most tokens: a number of up to 18 digits, whole in the buffer.
  const char* p = buf_.data() + pos_;
  std::int64_t u = 0;
  if (digits::read(p, u) &&
      (bits == 64 || (u >= std::numeric_limits<std::int32_t>::min() && u <= std::numeric_limits<std::int32_t>::max())))
      [[likely]] {
    last_start_ = pos_;
    last_in_buffer_ = true;
    pos_ = static_cast<std::size_t>(p - buf_.data());
    v = u;
    return verdict::number;
  }
  std::size_t start = pos_;
  for (;;) {
    while (pos_ < end_ && pos_ - start <= kept && !is_space(buf_[pos_])) ++pos_;
    if (pos_ < end_ || pos_ - start > kept) break;
    const bool more = refill(start);  // moves the token to the front
    start = 0;
    if (!more) break;
  }
  last_start_ = start;
  last_in_buffer_ = true;
  if (pos_ - start <= kept && plain(buf_.data() + start, buf_.data() + pos_, bits, v)) [[likely]]
    return verdict::number;
  return judge_at(start, bits, v);
}

// The token at `start` judged by the reader, which reads it whole however
// long it is; reading goes on after it when it is a number.
verdict token_cursor::judge_at(std::size_t start, unsigned bits, std::int64_t& v) {
  last_ = at(start);
  last_in_buffer_ = false;
  reader r(path_, fd_, last_);
  const verdict got = r.judge(bits, v);
  if (got != verdict::number) {
    seen_ = r.last();
    return got;
  }
  restart(r.where());
  return got;
}

token_seen token_cursor::describe_last(unsigned bits) {
  reader r(path_, fd_, last_in_buffer_ ? at(last_start_) : last_);
  std::int64_t v = 0;
  (void)r.judge(bits, v);
  return r.last();
}

}  // namespace velmor::mpi
