#include "mpi/census.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "scan/digits.hpp"
#include "scan/file_read.hpp"
#include "scan/place.hpp"

namespace velmor::mpi {
namespace {

using digits::is_space;

constexpr std::size_t buffer_size = std::size_t{1} << 20;
// Tokens are counted a block at a time without a branch; only a block that
// holds a mark is walked byte by byte.
constexpr std::size_t block = 4096;

// The count of one share, a block of bytes at a time.
class counter {
 public:
  explicit counter(char line_before) : line_before_(line_before) {}

  // The block p[b, b + m) of the bytes read at file offset `at`; p[-1] is
  // the byte before them.
  void block(const char* p, std::size_t b, std::size_t m, std::uint64_t at) {
    std::uint64_t starts = 0;
    for (std::size_t i = b; i < b + m; ++i)
      starts += static_cast<unsigned>(!is_space(p[i])) & static_cast<unsigned>(is_space(p[i - 1]));
    const place start{at + b, c_.line_ends, b > 0 ? p[b - 1] : line_before_};
    if (c_.tokens + starts > next_mark_) marks(p + b, m, start);
    c_.tokens += starts;
    c_.line_ends = advanced(start, p + b, m).lines;
  }
  // The bytes read so far end with `last`.
  void ended_with(char last) noexcept { line_before_ = last; }
  census& result() noexcept { return c_; }

 private:
  // The marks whose tokens begin in the block q[0, m), found byte by byte;
  // the block is at `start`, q[-1] the byte before it.
  void marks(const char* q, std::size_t m, place start) {
    std::uint64_t t = c_.tokens;
    for (std::size_t i = 0; i < m; ++i) {
      if (is_space(q[i]) || !is_space(q[i - 1])) continue;
      if (t == next_mark_) {
        c_.marks.push_back({t, advanced(start, q, i)});
        next_mark_ += mark_every;
      }
      ++t;
    }
  }

  census c_;
  char line_before_;  // the byte before the block's buffer, NUL at the start of the file
  std::uint64_t next_mark_ = 0;
};

}  // namespace

census count_share(const std::string& path, int fd, std::uint64_t begin, std::uint64_t end) {
  std::vector<char> buf(buffer_size + 1);
  // buf[0] holds the byte before the bytes read: white space at the start of
  // the file, which no token can follow.
  char before = ' ';
  if (begin > 0 && scan::read_full(path, fd, &before, 1, begin - 1) != 1) return {};
  counter count(begin > 0 ? before : '\0');
  for (std::uint64_t at = begin; at < end;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_size, end - at));
    buf[0] = before;
    const std::size_t got = scan::read_full(path, fd, buf.data() + 1, want, at);
    if (got == 0) break;
    const char* p = buf.data() + 1;
    for (std::size_t b = 0; b < got; b += block) count.block(p, b, std::min(block, got - b), at);
    before = p[got - 1];
    count.ended_with(before);
    at += got;
  }
  return std::move(count.result());
}

}  // namespace velmor::mpi
