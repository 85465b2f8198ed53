#include "reading/window_reader.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "base/failure.hpp"
#include "scan/digits.hpp"

namespace velmor {
namespace {

using digits::is_digit;
using digits::is_space;

// A token at p that digits::read did not take: an optional sign, then digits
// with any number of leading zeros, then white space, the value in the signed
// 64-bit range. True with v and p moved past it; false for anything else.
bool read_long(const char*& p, std::int64_t& v) noexcept {
  const char* q = p;
  const bool negative = *q == '-';
  if (*q == '-' || *q == '+') ++q;
  if (!is_digit(*q)) return false;
  while (*q == '0') ++q;
  std::uint64_t u = 0;  // at most 19 digits: no wrap
  for (unsigned count = 0; is_digit(*q); ++q) {
    if (++count > 19) return false;
    u = 10 * u + static_cast<unsigned>(*q - '0');
  }
  if (!is_space(*q)) return false;
  const std::uint64_t limit = std::uint64_t{1} << 63;  // the magnitude of the smallest value
  if (u > (negative ? limit : limit - 1)) return false;
  v = negative ? static_cast<std::int64_t>(0 - u) : static_cast<std::int64_t>(u);
  p = q;
  return true;
}

// The numbers of one part, up to the first token that is none, and its line
// ends. The part's last byte is white space, so every token in it ends there.
void parse_part(const char* text, char before, window_part& part) {
  const char* p = text + part.begin;
  const char* const e = text + part.end;
  // Filled on this thread's own copy of the vector, so that no two threads
  // write the cache line of their parts' bookkeeping.
  std::vector<std::int64_t> values = std::move(part.values);
  values.clear();
  // A token and its white space take two bytes at least: room for all at
  // once, so that the vector never grows by copies (the room not filled is
  // never touched).
  values.reserve((part.end - part.begin) / 2 + 1);
  bool stopped = false;
  for (;;) {
    while (p < e && is_space(*p)) ++p;
    if (p == e) break;
    std::int64_t v = 0;
    if (!digits::read(p, v) && !read_long(p, v)) {
      stopped = true;
      break;
    }
    values.push_back(v);
  }
  part.values = std::move(values);
  part.stopped = stopped;
  const char previous = part.begin > 0 ? text[part.begin - 1] : before;
  part.lines = line_ends(text + part.begin, part.end - part.begin, previous == '\r');
}

int open_for_reading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw failure("cannot open " + path + ": " + std::strerror(errno));
  return fd;
}

}  // namespace

void parse_window(const parallel::team& team, const char* text, std::size_t n, char before,
                  std::span<window_part> parts) {
  const std::size_t count = parts.size();
  std::size_t from = 0;
  for (std::size_t t = 0; t < count; ++t) {
    std::size_t to = n;
    if (t + 1 < count) {
      // The even split moved on to just after white space.
      to = std::max(parallel::part_begin(n, count, t + 1), from);
      while (to > 0 && to < n && !is_space(text[to - 1])) ++to;
    }
    parts[t].begin = from;
    parts[t].end = to;
    from = to;
  }
  team.for_each(count, [&](std::size_t t) { parse_part(text, before, parts[t]); });
}

window_reader::window_reader(const std::string& path, const parallel::team& team, window_options options)
    : window_reader(path, open_for_reading(path), team, options) {}

window_reader::window_reader(std::string path, int fd, const parallel::team& team, window_options options,
                             std::uint64_t from)
    : path_(std::move(path)), fd_(fd), team_(team), options_(options), next_{from, 0, '\0'} {
  try {
    options_.window = std::max<std::size_t>(options_.window, 1);
    // Not zeroed: a small file touches only the pages it fills. The bytes
    // after a full window are set once, those after a short one at its read.
    buf_.reset(new char[options_.window + 1 + digits::slack]);
    std::memset(buf_.get() + options_.window, 0, 1 + digits::slack);
    parts_.resize(team.size());
    lines_before_.resize(team.size() + std::size_t{1});
    got_.resize(team.size());
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

window_reader::~window_reader() {
  judged_.reset();
  ::close(fd_);
}

// The window at `offset` into buf_, read until it is full or the file ends:
// its size. A large window is read in slices side by side.
std::size_t window_reader::read_window(std::uint64_t offset) {
  const std::size_t size = options_.window;
  const std::size_t slices = parallel::parts_for(size, options_.read_grain, team_.size());
  if (slices == 1) return read_slice(0, size, offset);
  team_.for_each(slices, [&](std::size_t t) {
    const std::size_t from = parallel::part_begin(size, slices, t);
    got_[t] = read_slice(from, parallel::part_begin(size, slices, t + 1), offset);
  });
  // The window ends where the first slice that came short ends, whatever
  // the slices after it found (the file may have grown in the meantime).
  for (std::size_t t = 0; t < slices; ++t) {
    if (got_[t] < parallel::part_begin(size, slices, t + 1)) return got_[t];
  }
  return size;
}

// Bytes [from, to) of the window at `offset` into buf_, read until they are
// all there or the file ends: where they end.
std::size_t window_reader::read_slice(std::size_t from, std::size_t to, std::uint64_t offset) {
  std::size_t n = from;
  while (n < to) {
    const ssize_t got = ::pread(fd_, buf_.get() + n, to - n, static_cast<off_t>(offset + n));
    if (got > 0) {
      n += static_cast<std::size_t>(got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      throw failure("cannot read " + path_ + ": " + std::strerror(errno));
    }
  }
  return n;
}

// Reads and parses the window at next_. False when it holds no white space:
// its first token is longer than a window.
bool window_reader::load() {
  win_ = next_;
  loaded_ = false;
  cur_ = end_ = nullptr;
  const std::size_t n = read_window(win_.offset);
  last_window_ = n < options_.window;
  std::size_t cut = n;
  if (last_window_) {
    // The end of the file ends its last token as white space would.
    buf_[n] = ' ';
    std::memset(buf_.get() + n + 1, 0, digits::slack);
    cut = n + 1;
  } else {
    while (cut > 0 && !is_space(buf_[cut - 1])) --cut;
    if (cut == 0) return false;
  }
  count_ = parallel::parts_for(cut, options_.grain, team_.size());
  parse_window(team_, buf_.get(), cut, win_.before, std::span(parts_).first(count_));
  lines_before_[0] = win_.lines;
  for (std::size_t t = 0; t < count_; ++t) lines_before_[t + 1] = lines_before_[t] + parts_[t].lines;
  if (!last_window_) next_ = {win_.offset + cut, lines_before_[count_], buf_[cut - 1]};
  loaded_ = true;
  enter(0);
  return true;
}

void window_reader::enter(std::size_t part) noexcept {
  part_ = part;
  cur_ = parts_[part].values.data();
  end_ = cur_ + parts_[part].values.size();
}

// Where the next token is to be looked for: after the last one taken.
place window_reader::here() const noexcept {
  if (!loaded_) return next_;
  const window_part& part = parts_[part_];
  const char* const begin = buf_.get() + part.begin;
  const char* const e = buf_.get() + part.end;
  const char* p = begin;
  for (auto taken = cur_ - part.values.data(); taken > 0; --taken) {
    while (p < e && is_space(*p)) ++p;
    while (p < e && !is_space(*p)) ++p;
  }
  const auto at = static_cast<std::size_t>(p - buf_.get());
  const char previous = part.begin > 0 ? buf_[part.begin - 1] : win_.before;
  return {win_.offset + at, lines_before_[part_] + line_ends(begin, at - part.begin, previous == '\r'),
          at > 0 ? buf_[at - 1] : win_.before};
}

// The next token judged by a reader started where it is to be looked for;
// the windows go on from where that reader stopped.
verdict window_reader::by_reader(unsigned bits, std::int64_t& v) {
  const place at = here();
  judged_.reset();
  judged_ = std::make_unique<reader>(path_, fd_, at);
  const verdict got = judged_->judge(bits, v);
  next_ = judged_->where();
  loaded_ = false;
  cur_ = end_ = nullptr;
  return got;
}

verdict window_reader::slow(unsigned bits, std::int64_t& v) {
  for (;;) {
    if (cur_ != end_) {
      const std::int64_t u = *cur_;
      if (bits == 32 && (u < std::numeric_limits<std::int32_t>::min() || u > std::numeric_limits<std::int32_t>::max()))
        return by_reader(bits, v);
      ++cur_;
      v = u;
      return verdict::number;
    }
    if (loaded_) {
      if (parts_[part_].stopped) return by_reader(bits, v);
      if (part_ + 1 < count_) {
        enter(part_ + 1);
        continue;
      }
      if (last_window_) return by_reader(bits, v);
      loaded_ = false;
    }
    if (!load()) return by_reader(bits, v);
  }
}

verdict window_reader::judge(unsigned bits, std::int64_t& v) { return by_reader(bits, v); }

token_seen window_reader::last() const { return judged_ ? judged_->last() : token_seen{}; }

}  // namespace velmor
