// The reader over a velmor.in of 10^5 random lines and 10^6 random queries,
// and each of its tricks beside the plain version over that text in memory:
// the line-end count, the eight-digit reader, the white-space table. Then the
// window reader over the same file on 2 to 8 threads, and one window's parse
// in 1 to 8 parts, which sets the grain of a part.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "parallel/parallel.hpp"
#include "reading/input.hpp"
#include "reading/reader.hpp"
#include "reading/window_reader.hpp"
#include "scan/digits.hpp"
#include "scan/line_ends.hpp"
#include "workload.hpp"

namespace {

using namespace velmor::bench;

// --- the reader -----------------------------------------------------------

// The text of a velmor.in of 10^5 random lines and 10^6 random queries.
constexpr std::int32_t sample_queries = 1'000'000;

const std::string& sample_text() {
  static const std::string text = [] {
    std::string t;
    char num[24];
    const auto put = [&](std::int64_t v, char after) {
      t.append(num, std::to_chars(num, num + sizeof num, v).ptr);
      t += after;
    };
    put(lines_n, '\n');
    for (const velmor::abc f : make_lines(kind::random, lines_n)) {
      put(f.intercept, ' ');
      put(f.slope, '\n');
    }
    put(sample_queries, '\n');
    for (const velmor::query& e : make_queries(kind::random, lines_n, static_cast<std::size_t>(sample_queries))) {
      put(e.a + 1, ' ');
      put(e.b, ' ');
      put(e.x + 1, '\n');
    }
    return t;
  }();
  return text;
}

// That text in a temporary file, written once and removed at exit.
struct sample_file {
  std::string path;
  std::size_t bytes = 0;
  std::int32_t queries = sample_queries;

  sample_file() {
    const char* dir = std::getenv("TMPDIR");
    path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/velmor-micro.XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) throw std::runtime_error("mkstemp " + path + ": " + std::strerror(errno));
    ::close(fd);
    const std::string& text = sample_text();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
      throw std::runtime_error("cannot write " + path);
    }
    bytes = text.size();
  }
  sample_file(const sample_file&) = delete;
  sample_file& operator=(const sample_file&) = delete;
  ~sample_file() { ::unlink(path.c_str()); }
};

const sample_file& sample() {
  static const sample_file file;
  return file;
}

// The whole file through input, the lines then the queries in batches of 2^16.
void read_all(benchmark::State& state, velmor::input& in, const sample_file& file) {
  std::vector<velmor::query> batch(std::size_t{1} << 16);
  std::vector<velmor::abc> line = in.read_lines();
  const std::int32_t q = in.read_query_count();
  std::int64_t sum = 0;
  for (std::int64_t done = 0; done < q;) {
    const auto m = static_cast<std::size_t>(std::min<std::int64_t>(q - done, static_cast<std::int64_t>(batch.size())));
    in.read_queries(std::span(batch).first(m), done + 1, line.size());
    for (std::size_t j = 0; j < m; ++j) sum += batch[j].a + batch[j].b + batch[j].x;
    done += static_cast<std::int64_t>(m);
  }
  benchmark::DoNotOptimize(line.data());
  benchmark::DoNotOptimize(sum);
  if (line.size() != static_cast<std::size_t>(lines_n) || q != file.queries) state.SkipWithError("short read");
}

void reader(benchmark::State& state) {
  const sample_file& file = sample();
  for (auto _ : state) {
    velmor::input in(file.path);
    read_all(state, in, file);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file.bytes));
}
BENCHMARK(reader)->Unit(benchmark::kMillisecond);

// The same through the window reader on a team of `threads`.
void window_reader(benchmark::State& state) {
  const sample_file& file = sample();
  const velmor::parallel::team team(static_cast<unsigned>(state.range(0)));
  if (team.size() != static_cast<unsigned>(state.range(0))) state.SkipWithError("fewer threads than asked for");
  for (auto _ : state) {
    velmor::input in(file.path, team);
    read_all(state, in, file);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file.bytes));
}
BENCHMARK(window_reader)->ArgName("threads")->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- one window's parse: one part, or several side by side ------------------

// The first `bytes` of the sample's text cut after their last white space,
// then the slack that the parse may read.
std::string window_text(std::size_t bytes) {
  std::string t = sample_text().substr(0, bytes);
  while (!t.empty() && !velmor::digits::is_space(t.back())) t.pop_back();
  return t + std::string(1 + velmor::digits::slack, '\0');
}

void window_parse(benchmark::State& state) {
  const std::string text = window_text(static_cast<std::size_t>(state.range(0)));
  const std::size_t n = text.size() - 1 - velmor::digits::slack;
  const auto parts = static_cast<std::size_t>(state.range(1));
  const velmor::parallel::team team(static_cast<unsigned>(parts));
  if (team.size() != parts) state.SkipWithError("fewer threads than asked for");
  std::vector<velmor::window_part> part(parts);
  for (auto _ : state) {
    velmor::parse_window(team, text.data(), n, '\0', part);
    benchmark::DoNotOptimize(part.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
}
BENCHMARK(window_parse)
    ->ArgNames({"bytes", "parts"})
    ->ArgsProduct({{2 << 10, 4 << 10, 8 << 10, 16 << 10, 64 << 10, 256 << 10, 1 << 20, 8 << 20}, {1, 2, 4, 8}})
    ->UseRealTime();

// --- the line-end count ---------------------------------------------------

// The plain version: byte by byte, as the reader's line ends are defined.
std::uint64_t line_ends_plain_loop(const char* p, std::size_t n) {
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < n; ++i) count += p[i] == '\r' || (p[i] == '\n' && (i == 0 || p[i - 1] != '\r')) ? 1 : 0;
  return count;
}

// The sample's text, or the same with CRLF line ends (crlf 1).
const std::string& line_end_text(bool crlf) {
  static const std::string with_cr = [] {
    std::string t;
    for (const char c : sample_text()) {
      if (c == '\n') t += '\r';
      t += c;
    }
    return t;
  }();
  return crlf ? with_cr : sample_text();
}

void line_ends_plain(benchmark::State& state) {
  const std::string& text = line_end_text(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(line_ends_plain_loop(text.data(), text.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(line_ends_plain)->ArgName("crlf")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void line_ends_bytes(benchmark::State& state) {
  const std::string& text = line_end_text(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(velmor::line_ends(text.data(), text.size(), false));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(line_ends_bytes)->ArgName("crlf")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// --- the numbers: eight digits at a time, or the token then from_chars ------

// The sample's text with the NUL and the slack bytes that digits::read needs.
const std::string& padded_text() {
  static const std::string text = sample_text() + std::string(1 + velmor::digits::slack, '\0');
  return text;
}

void numbers_from_chars(benchmark::State& state) {
  const std::string& text = padded_text();
  const char* const end = text.data() + sample_text().size();
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (const char* p = text.data();;) {
      while (p < end && velmor::digits::is_space(*p)) ++p;
      if (p == end) break;
      const char* q = p;
      while (q < end && !velmor::digits::is_space(*q)) ++q;
      std::int64_t v = 0;
      std::from_chars(p, q, v);
      sum += v;
      p = q;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(sample_text().size()));
}
BENCHMARK(numbers_from_chars)->Unit(benchmark::kMillisecond);

void numbers_eight_digits(benchmark::State& state) {
  const std::string& text = padded_text();
  const char* const end = text.data() + sample_text().size();
  for (auto _ : state) {
    std::int64_t sum = 0;
    std::int64_t v = 0;
    for (const char* p = text.data(); p < end && velmor::digits::read(p, v);) sum += v;
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(sample_text().size()));
}
BENCHMARK(numbers_eight_digits)->Unit(benchmark::kMillisecond);

// --- white space: a table, or a chain of comparisons -----------------------

constexpr bool space_by_comparisons(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The tokens of the text, found as the reader's loops find them.
template <bool (*is_space)(char) noexcept>
void spaces(benchmark::State& state) {
  const std::string& text = sample_text();
  const char* const end = text.data() + text.size();
  for (auto _ : state) {
    std::size_t tokens = 0;
    for (const char* p = text.data();;) {
      while (p < end && is_space(*p)) ++p;
      if (p == end) break;
      while (p < end && !is_space(*p)) ++p;
      ++tokens;
    }
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(spaces<space_by_comparisons>)->Name("spaces_comparisons")->Unit(benchmark::kMillisecond);
BENCHMARK(spaces<velmor::digits::is_space>)->Name("spaces_table")->Unit(benchmark::kMillisecond);

}  // namespace
