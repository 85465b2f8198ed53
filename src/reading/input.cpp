#include "reading/input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/failure.hpp"
#include "scan/number.hpp"

namespace velmor {
namespace {

// A number of `what` that came out as `why`, the reader's last() being `tok`.
[[noreturn]] void fail(const std::string& path, const token_seen& tok, field what, std::int64_t index, verdict why) {
  throw failure(bad_token_message(path, what, index, tok, why));
}

// The format over either reader, R being reader or window_reader.
// Inlined by force: left to the compiler, it was a call per number
// (callgrind on 2*10^4 envelope lines and 2*10^5 queries at -j 1: the whole
// run 227.5 M instructions, 212.7 M inlined, 208.7 M at 199dc18).
template <class T, class R>
[[gnu::always_inline]] inline T number(R& in, field what, std::int64_t index) {
  T v{};
  const verdict got = in.next(v);
  if (got != verdict::number) [[unlikely]]
    fail(in.path(), in.last(), what, index, got);
  return v;
}

// The number of lines, judged in full so that a negative count can be shown,
// and room for the first of them: the lines are grown as they arrive, so that
// a count far beyond the file fails at its end.
template <class R>
std::size_t line_count(R& in, std::vector<abc>& line) {
  std::int64_t count = 0;
  const verdict got = in.judge(32, count);
  if (got != verdict::number) fail(in.path(), in.last(), field::lines, 0, got);
  if (count < 0) throw failure(negative_count_message(in.path(), in.last()));
  const auto n = static_cast<std::size_t>(count);
  line.reserve(std::min(n, lines_reserved_at_most));
  return n;
}

// Line i (1-based) read one number at a time.
template <class R>
abc one_line(R& in, std::int64_t i) {
  abc f;
  f.intercept = number<std::int64_t>(in, field::intercept, i);
  f.slope = number<std::int64_t>(in, field::slope, i);
  return f;
}

template <class R>
std::vector<abc> lines_from(R& in) {
  std::vector<abc> line;
  const std::size_t n = line_count(in, line);
  for (std::size_t i = 0; i < n; ++i) line.push_back(one_line(in, static_cast<std::int64_t>(i) + 1));
  return line;
}

// The same on the window reader, taking the numbers parsed ahead a run at a
// time (one by one, the consumer took about 10 ns a number, more than the
// parse on eight threads); whatever is not a run of good numbers goes the
// way above, so that messages are the same.
std::vector<abc> lines_from(window_reader& in) {
  std::vector<abc> line;
  const std::size_t n = line_count(in, line);
  while (line.size() < n) {
    const std::span<const std::int64_t> run = in.ahead();
    const std::size_t k = std::min(run.size() / 2, n - line.size());
    for (std::size_t i = 0; i < k; ++i) line.push_back({run[2 * i + 1], run[2 * i]});
    in.skip(2 * k);
    if (k == 0) line.push_back(one_line(in, static_cast<std::int64_t>(line.size()) + 1));
  }
  return line;
}

template <class R>
void queries_from(R& in, std::span<query> out, std::int64_t first_number, std::size_t n) {
  for (std::size_t j = 0; j < out.size(); ++j) {
    const std::int64_t number_j = first_number + static_cast<std::int64_t>(j);
    const auto l = number<std::int32_t>(in, field::l, number_j);
    const auto r = number<std::int32_t>(in, field::r, number_j);
    const auto k = number<std::int32_t>(in, field::k, number_j);
    out[j] = convert(l, r, k, n);
  }
}

void queries_from(window_reader& in, std::span<query> out, std::int64_t first_number, std::size_t n) {
  for (std::size_t j = 0; j < out.size();) {
    const std::span<const std::int64_t> run = in.ahead();
    const std::size_t most = std::min(run.size() / 3, out.size() - j);
    std::size_t k = 0;
    for (; k < most; ++k) {
      const std::int64_t* v = run.data() + 3 * k;
      if (!scan::fits(v[0], 32) || !scan::fits(v[1], 32) || !scan::fits(v[2], 32)) break;
      out[j + k] =
          convert(static_cast<std::int32_t>(v[0]), static_cast<std::int32_t>(v[1]), static_cast<std::int32_t>(v[2]), n);
    }
    in.skip(3 * k);
    j += k;
    if (k < most || most == 0) {
      // A query across parts, or one with a number out of range: one by one.
      queries_from<window_reader>(in, out.subspan(j, 1), first_number + static_cast<std::int64_t>(j), n);
      ++j;
    }
  }
}

// f on the reader that `in` holds.
template <class F>
decltype(auto) on_reader(std::variant<std::monostate, reader, window_reader>& in, F&& f) {
  if (auto* w = std::get_if<window_reader>(&in)) return f(*w);
  return f(std::get<reader>(in));
}

}  // namespace

opened_input::opened_input(std::string path) : path_(std::move(path)), standard_(path_ == "-") {
  // The readers close what they read, so standard input is read through a
  // copy of its descriptor.
  fd_ = standard_ ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0) : ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw failure((standard_ ? "cannot read " : "cannot open ") + path_ + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<std::uint64_t>(st.st_size);
}

opened_input::opened_input(opened_input&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      standard_(other.standard_),
      size_(other.size_) {}

opened_input::~opened_input() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::int64_t> opened_input::first_number() const {
  if (standard_ || !size_) return std::nullopt;
  try {
    reader first(path_, fd_, place{});
    std::int64_t count = 0;
    if (first.judge(32, count) == verdict::number) return count;
  } catch (const std::exception&) {
    // Reading velmor.in fails again, and is reported, in the run.
  }
  return std::nullopt;
}

input::input(std::string path) : input(std::move(path), parallel::one()) {}

input::input(std::string path, const parallel::team& team, window_options options)
    : input(opened_input(std::move(path)), team, options) {}

input::input(opened_input file, const parallel::team& team, window_options options) {
  std::string path = std::move(file.path_);
  // From here on the readers own the descriptor.
  const int fd = std::exchange(file.fd_, -1);
  // Both readers take the descriptor over, closing it should they fail.
  if (team.size() > 1 && file.size_) {
    const off_t at = file.standard_ ? ::lseek(fd, 0, SEEK_CUR) : 0;
    // The window reader on a copy: one that does not fit in memory (under a
    // limit) leaves the file, opened once and where it stood (the windows
    // are read with pread), to the one-stream reader.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    bool windows = copy >= 0;
    if (windows) {
      try {
        in_.emplace<window_reader>(path, copy, team, options, static_cast<std::uint64_t>(std::max<off_t>(at, 0)));
      } catch (const std::bad_alloc&) {
        windows = false;  // the window reader has closed its copy
      } catch (...) {
        ::close(fd);
        throw;
      }
    }
    if (windows) {
      ::close(fd);
      return;
    }
  }
  in_.emplace<reader>(std::move(path), fd);
}

std::vector<abc> input::read_lines() {
  return on_reader(in_, [](auto& in) { return lines_from(in); });
}

std::int32_t input::read_query_count() {
  return on_reader(in_, [](auto& in) { return number<std::int32_t>(in, field::queries, 0); });
}

void input::read_queries(std::span<query> out, std::int64_t first_number, std::size_t n) {
  on_reader(in_, [&](auto& in) { queries_from(in, out, first_number, n); });
}

}  // namespace velmor
