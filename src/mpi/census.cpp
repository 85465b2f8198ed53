#include "mpi/census.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

#include "digits.hpp"
#include "failure.hpp"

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

}  // namespace

census count_share(const std::string& path, int fd, std::uint64_t begin, std::uint64_t end) {
  census c;
  std::vector<char> buf(buffer_size + 1);
  // buf[0] holds the byte before the bytes read (white space at the start of
  // the file, which no token or line end can follow).
  char before = ' ';
  if (begin > 0 && read_at(path, fd, &before, 1, begin - 1) != 1) return c;
  char line_before = begin > 0 ? before : '\0';
  std::uint64_t next_mark = 0;
  for (std::uint64_t at = begin; at < end;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_size, end - at));
    buf[0] = before;
    const std::size_t got = read_at(path, fd, buf.data() + 1, want, at);
    if (got == 0) break;
    const char* p = buf.data() + 1;
    for (std::size_t b = 0; b < got; b += block) {
      const std::size_t m = std::min(block, got - b);
      std::uint64_t starts = 0;
      for (std::size_t i = b; i < b + m; ++i)
        starts += static_cast<std::uint64_t>(!is_space(p[i]) & is_space(p[i - 1]));
      if (c.tokens + starts > next_mark) {
        // The mark's token begins in this block: found byte by byte.
        std::uint64_t t = c.tokens;
        for (std::size_t i = b; i < b + m; ++i) {
          if (is_space(p[i]) || !is_space(p[i - 1])) continue;
          if (t == next_mark) {
            const std::uint64_t lines = c.line_ends + line_ends(p + b, i - b, (b > 0 ? p[b - 1] : line_before) == '\r');
            c.marks.push_back({t, {at + i, lines, i > 0 ? p[i - 1] : line_before}});
            next_mark += mark_every;
          }
          ++t;
        }
      }
      c.tokens += starts;
      c.line_ends += line_ends(p + b, m, (b > 0 ? p[b - 1] : line_before) == '\r');
    }
    before = p[got - 1];
    line_before = before;
    at += got;
  }
  return c;
}

}  // namespace velmor::mpi
