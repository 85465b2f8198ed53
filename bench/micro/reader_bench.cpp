// The reader over a velmor.in of 10^5 random lines and 10^6 random queries,
// and each of its tricks beside the plain version over that text in memory:
// the line-end count, the eight-digit reader, the white-space table.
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

#include "digits.hpp"
#include "input.hpp"
#include "reader.hpp"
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

void reader(benchmark::State& state) {
  const sample_file& file = sample();
  std::vector<velmor::query> batch(std::size_t{1} << 16);
  for (auto _ : state) {
    velmor::input in(file.path);
    std::vector<velmor::abc> line = in.read_lines();
    const std::int32_t q = in.read_query_count();
    std::int64_t sum = 0;
    for (std::int64_t done = 0; done < q;) {
      const auto m =
          static_cast<std::size_t>(std::min<std::int64_t>(q - done, static_cast<std::int64_t>(batch.size())));
      in.read_queries(std::span(batch).first(m), done + 1, line.size());
      for (std::size_t j = 0; j < m; ++j) sum += batch[j].a + batch[j].b + batch[j].x;
      done += static_cast<std::int64_t>(m);
    }
    benchmark::DoNotOptimize(line.data());
    benchmark::DoNotOptimize(sum);
    if (line.size() != static_cast<std::size_t>(lines_n) || q != file.queries) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file.bytes));
}
BENCHMARK(reader)->Unit(benchmark::kMillisecond);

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
