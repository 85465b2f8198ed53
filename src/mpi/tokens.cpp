#include "mpi/tokens.hpp"

#include <utility>

#include "scan/digits.hpp"
#include "scan/number.hpp"

namespace velmor::mpi {
namespace {

using digits::is_space;

constexpr std::size_t buffer_size = std::size_t{1} << 20;
// A token longer than this goes to the reader without being kept here; the
// reader shows 40 bytes and judges longer ones as they stream.
constexpr std::size_t kept = 64;

}  // namespace

token_cursor::token_cursor(std::string path, int fd, place from)
    : path_(std::move(path)), fd_(fd), buf_(buffer_size + kept, from, true) {}

// Drops the bytes before `keep`, counting their line ends, and reads more
// after what is left. False at the end of the file.
bool token_cursor::refill(std::size_t keep) {
  const bool more = buf_.refill(path_, fd_, keep);
  pos_ -= keep;
  return more;
}

std::uint64_t token_cursor::skip(std::uint64_t k) {
  for (std::uint64_t passed = 0; passed < k; ++passed) {
    if (!buf_.skip_space(path_, fd_, pos_)) return passed;
    for (;;) {
      while (pos_ < buf_.size() && !is_space(buf_.data()[pos_])) ++pos_;
      if (pos_ < buf_.size() || !refill(pos_)) break;
    }
  }
  return k;
}

verdict token_cursor::next(unsigned bits, std::int64_t& v) {
  if (!buf_.skip_space(path_, fd_, pos_)) {
    // The reader at the end says which line velmor names there.
    std::int64_t none = 0;
    seen_ = judge_at(path_, fd_, buf_.at(buf_.size()), bits, none).seen;
    return verdict::end_of_file;
  }
  // Most tokens: a number of up to 18 digits, whole in the buffer.
  const char* p = buf_.data() + pos_;
  std::int64_t u = 0;
  if (digits::read(p, u) && scan::fits(u, bits)) [[likely]] {
    last_start_ = pos_;
    last_in_buffer_ = true;
    pos_ = static_cast<std::size_t>(p - buf_.data());
    v = u;
    return verdict::number;
  }
  const std::size_t start = buf_.gather_token(path_, fd_, pos_, kept);
  last_start_ = start;
  last_in_buffer_ = true;
  if (pos_ - start <= kept && scan::judge_plain(buf_.data() + start, buf_.data() + pos_, bits, v) == verdict::number)
      [[likely]]
    return verdict::number;
  return hand_over(start, bits, v);
}

// The token at `start` judged by the reader, which reads it whole however
// long it is; reading goes on after it when it is a number.
verdict token_cursor::hand_over(std::size_t start, unsigned bits, std::int64_t& v) {
  last_ = buf_.at(start);
  last_in_buffer_ = false;
  judged_token judged = judge_at(path_, fd_, last_, bits, v);
  if (judged.got != verdict::number) {
    seen_ = std::move(judged.seen);
    return judged.got;
  }
  buf_.restart(judged.resume);
  pos_ = 0;
  return judged.got;
}

token_seen token_cursor::describe_last(unsigned bits) {
  std::int64_t v = 0;
  return judge_at(path_, fd_, last_in_buffer_ ? buf_.at(last_start_) : last_, bits, v).seen;
}

}  // namespace velmor::mpi
