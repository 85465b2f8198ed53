#include "mpi/census.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "base/failure.hpp"
#include "scan/digits.hpp"

namespace velmor::mpi {
namespace {

using digits::is_space;

constexpr std::size_t buffer_size = std::size_t{1} << 20;
// Tokens are counted a block at a time without a branch; only a block that
// holds a mark is walked byte by byte.
constexpr std::size_t block = 4096;

// Reads [offset, offset + size) whole unless the file ends first; the count read.
std::size_t read_at(const std::string& path, int fd, char* to, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, to + done, size - done, static_cast<off_t>(offset + done));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      throw failure("cannot read " + path + ": " + std::strerror(errno));
    }
    done += static_cast<std::size_t>(got);
  }
  return done;
}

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
    const bool after_cr = (b > 0 ? p[b - 1] : line_before_) == '\r';
    if (c_.tokens + starts > next_mark_) marks(p, b, m, at, after_cr);
    c_.tokens += starts;
    c_.line_ends += line_ends(p + b, m, after_cr);
  }
  // The bytes read so far end with `last`.
  void ended_with(char last) noexcept { line_before_ = last; }
  census& result() noexcept { return c_; }

 private:
  // The marks whose tokens begin in the block, found byte by byte.
  void marks(const char* p, std::size_t b, std::size_t m, std::uint64_t at, bool after_cr) {
    std::uint64_t t = c_.tokens;
    for (std::size_t i = b; i < b + m; ++i) {
      if (is_space(p[i]) || !is_space(p[i - 1])) continue;
      if (t == next_mark_) {
        const std::uint64_t lines = c_.line_ends + line_ends(p + b, i - b, after_cr);
        c_.marks.push_back({t, {at + i, lines, i > 0 ? p[i - 1] : line_before_}});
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
  if (begin > 0 && read_at(path, fd, &before, 1, begin - 1) != 1) return {};
  counter count(begin > 0 ? before : '\0');
  for (std::uint64_t at = begin; at < end;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_size, end - at));
    buf[0] = before;
    const std::size_t got = read_at(path, fd, buf.data() + 1, want, at);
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
