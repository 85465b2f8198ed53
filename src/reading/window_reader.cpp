#include "reading/window_reader.hpp"

#include <unistd.h>
#include <algorithm>
#include <cassert>
#include <cstring>
#include <string>
#include <utility>

#include "scan/digits.hpp"
#include "scan/file_read.hpp"
#include "scan/line_ends.hpp"
#include "scan/number.hpp"

namespace velmor {
namespace {

using digits::is_space;

// The token at p, which digits::read did not take (19 digits, or more with
// leading zeros), as a plain number of 64 bits. True with v and p moved past
// it; false for anything else. The token ends at white space before `e`.
bool read_long(const char*& p, const char* e, std::int64_t& v) noexcept {
  const char* end = p;
  while (end < e && !is_space(*end)) ++end;
  assert(end < e);
  if (scan::judge_plain(p, end, 64, v) != verdict::number) return false;
  p = end;
  return true;
}

// The numbers of one part, up to the first token that is none, and its line
// ends. The part's last byte is white space, so every token in it ends there.
void parse_part(const char* text, char before, window_part& part) {
  assert(part.begin <= part.end && (part.begin == part.end || is_space(text[part.end - 1])));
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
    if (!digits::read(p, v) && !read_long(p, e, v)) {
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

// Each part parsed on a thread of `team` (see parse_part).
void parse_step(const parallel::team& team, const char* text, char before, std::span<window_part> parts) {
  team.for_each(parts.size(), [&](std::size_t t) { parse_part(text, before, parts[t]); });
}

// The `size` bytes of the window at file offset `offset` read into `window`
// in got.size() slices side by side on `team`: got[t] is where the bytes of
// slice t end, short of its end only where the file ends.
void read_step(const parallel::team& team, const std::string& path, int fd, char* window, std::size_t size,
               std::uint64_t offset, std::span<std::size_t> got) {
  team.for_parts(size, got.size(), [&](parallel::items slice, std::size_t t) {
    got[t] = slice.from + scan::read_full(path, fd, window + slice.from, slice.size(), offset + slice.from);
  });
}

}  // namespace

void parse_window(const parallel::team& team, const char* text, std::size_t n, char before,
                  std::span<window_part> parts) {
  assert(!parts.empty() && (n == 0 || is_space(text[n - 1])));
  const std::size_t count = parts.size();
  std::size_t from = 0;
  for (std::size_t t = 0; t < count; ++t) {
    // The end of the even split's part moved on to just after white space.
    std::size_t to = parallel::part(n, count, t).to;
    while (to > 0 && to < n && !is_space(text[to - 1])) ++to;
    // A part that the last one's token ran over ends where that token does:
    // the bytes from the split to there are the token's, none white space.
    assert(to >= from);
    parts[t].begin = from;
    parts[t].end = to;
    from = to;
  }
  parse_step(team, text, before, parts);
}

window_reader::window_reader(const std::string& path, const parallel::team& team, window_options options)
    : window_reader(path, scan::open_for_reading(path), team, options) {}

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
    // Each part's numbers given room now for the part a full window makes
    // (the parse's reserve then takes none), so that a reader that does not
    // fit in memory fails here, before a number is read.
    const std::size_t part_bytes = options_.window / team.size() + 1;
    for (window_part& part : parts_) part.values.reserve(part_bytes / 2 + 1);
    lines_before_.resize(team.size() + std::size_t{1});
    got_.resize(team.size());
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

window_reader::~window_reader() { ::close(fd_); }

// The window at `offset` into buf_, read until it is full or the file ends:
// its size. A large window is read in slices side by side.
std::size_t window_reader::read_window(std::uint64_t offset) {
  const std::size_t size = options_.window;
  const std::size_t slices = parallel::parts_for(size, options_.read_grain, team_.size());
  if (slices == 1) return scan::read_full(path_, fd_, buf_.get(), size, offset);
  read_step(team_, path_, fd_, buf_.get(), size, offset, std::span(got_).first(slices));
  // The window ends where the first slice that came short ends, whatever
  // the slices after it found (the file may have grown in the meantime).
  for (std::size_t t = 0; t < slices; ++t) {
    if (got_[t] < parallel::part(size, slices, t).to) return got_[t];
  }
  return size;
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
place window_reader::next_token_place() const noexcept {
  if (!loaded_) return next_;
  const window_part& part = parts_[part_];
  const char* const begin = buf_.get() + part.begin;
  const char* const e = buf_.get() + part.end;
  const char* p = begin;
  for (auto taken = cur_ - part.values.data(); taken > 0; --taken) {
    while (p < e && is_space(*p)) ++p;
    while (p < e && !is_space(*p)) ++p;
  }
  const place part_start{win_.offset + part.begin, lines_before_[part_],
                         part.begin > 0 ? buf_[part.begin - 1] : win_.before};
  return advanced(part_start, begin, static_cast<std::size_t>(p - begin));
}

// The next token judged by a reader started where it is to be looked for;
// the windows go on from where that reader stopped.
verdict window_reader::judge_by_reader(unsigned bits, std::int64_t& v) {
  judged_token judged = judge_at(path_, fd_, next_token_place(), bits, v);
  seen_ = std::move(judged.seen);
  next_ = judged.resume;
  loaded_ = false;
  cur_ = end_ = nullptr;
  return judged.got;
}

verdict window_reader::take_or_judge(unsigned bits, std::int64_t& v) {
  for (;;) {
    if (cur_ != end_) {
      const std::int64_t u = *cur_;
      if (!scan::fits(u, bits)) return judge_by_reader(bits, v);
      ++cur_;
      v = u;
      return verdict::number;
    }
    if (loaded_) {
      if (parts_[part_].stopped) return judge_by_reader(bits, v);
      if (part_ + 1 < count_) {
        enter(part_ + 1);
        continue;
      }
      if (last_window_) return judge_by_reader(bits, v);
      loaded_ = false;
    }
    if (!load()) return judge_by_reader(bits, v);
  }
}

verdict window_reader::judge(unsigned bits, std::int64_t& v) { return judge_by_reader(bits, v); }

token_seen window_reader::last() const { return seen_; }

}  // namespace velmor
