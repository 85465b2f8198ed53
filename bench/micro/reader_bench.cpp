// The reader over a velmor.in of 10^5 random lines and 10^6 random queries.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "input.hpp"
#include "workload.hpp"

namespace {

using namespace velmor::bench;

// --- the reader -----------------------------------------------------------

// A velmor.in of 10^5 random lines and 10^6 random queries in a temporary
// file, written once and removed at exit.
struct sample_file {
  std::string path;
  std::size_t bytes = 0;
  std::int32_t queries = 1'000'000;

  sample_file() {
    const char* dir = std::getenv("TMPDIR");
    path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/velmor-micro.XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) throw std::runtime_error("mkstemp " + path + ": " + std::strerror(errno));
    ::close(fd);

    std::string text;
    char num[24];
    const auto put = [&](std::int64_t v, char after) {
      text.append(num, std::to_chars(num, num + sizeof num, v).ptr);
      text += after;
    };
    put(lines_n, '\n');
    for (const velmor::abc f : make_lines(kind::random, lines_n)) {
      put(f.intercept, ' ');
      put(f.slope, '\n');
    }
    put(queries, '\n');
    for (const velmor::query& e : make_queries(kind::random, lines_n, static_cast<std::size_t>(queries))) {
      put(e.a + 1, ' ');
      put(e.b, ' ');
      put(e.x + 1, '\n');
    }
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
      const auto m = static_cast<std::size_t>(std::min<std::int64_t>(q - done, static_cast<std::int64_t>(batch.size())));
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

}  // namespace
