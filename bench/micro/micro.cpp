// velmor-micro: the reader, the construction and the queries, each alone.
//
//   velmor-micro [--benchmark_filter=REGEX] [other Google Benchmark flags]
//
// Inputs are drawn here from a fixed seed: random lines (intercepts and slopes
// in [-1e9, 1e9], queries at x in [0, 1e6)) and the envelope lines
// x -> i^2 - 2ix, each the minimum at x = i, with queries at x in [0, n).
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

#include "envelope/envelope.hpp"
#include "envelope/sweep.hpp"
#include "input.hpp"

namespace {

constexpr std::int32_t lines_n = 100'000;
constexpr std::int64_t span = 1'000'000'000;
constexpr std::int64_t kmax = 1'000'000;

enum class kind { random, envelope };

std::int64_t uniform(std::mt19937_64& rng, std::int64_t lo, std::int64_t hi) {
  return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
}

std::vector<velmor::abc> make_lines(kind k, std::int32_t n) {
  std::mt19937_64 rng(1);
  std::vector<velmor::abc> line(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    auto& f = line[static_cast<std::size_t>(i)];
    if (k == kind::envelope) {
      f = {-2 * i, i * i};
    } else {
      f.intercept = uniform(rng, -span, span);
      f.slope = uniform(rng, -span, span);
    }
  }
  return line;
}

// Ranges [a, b) drawn as the random workload draws l <= r; x as described above.
std::vector<velmor::query> make_queries(kind k, std::int32_t n, std::size_t count) {
  std::mt19937_64 rng(2);
  std::vector<velmor::query> q(count);
  for (auto& e : q) {
    const std::int64_t a = uniform(rng, 0, n - 1);
    const std::int64_t b = uniform(rng, a + 1, n);
    const std::int64_t x = k == kind::envelope ? uniform(rng, 0, n - 1) : uniform(rng, 0, kmax - 1);
    e = {static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b), x};
  }
  return q;
}

const char* name(kind k) { return k == kind::envelope ? "envelope" : "random"; }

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
  for (auto _ : state) {
    velmor::input in(file.path);
    std::vector<velmor::abc> line = velmor::read_lines(in);
    const std::int32_t q = in.read_i32(velmor::field::queries);
    std::int64_t sum = 0;
    for (std::int32_t j = 1; j <= q; ++j) {
      sum += in.read_i32(velmor::field::l, j);
      sum += in.read_i32(velmor::field::r, j);
      sum += in.read_i32(velmor::field::k, j);
    }
    benchmark::DoNotOptimize(line.data());
    benchmark::DoNotOptimize(sum);
    if (line.size() != static_cast<std::size_t>(lines_n) || q != file.queries) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file.bytes));
}
BENCHMARK(reader)->Unit(benchmark::kMillisecond);

// --- construction ---------------------------------------------------------

// Each iteration copies the lines, since build takes them by value; the copy
// is a small part of the time.
void construction(benchmark::State& state, kind k) {
  const std::vector<velmor::abc> line = make_lines(k, lines_n);
  const auto bits = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    velmor::tree tr = velmor::build(line, bits);
    benchmark::DoNotOptimize(tr.t.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * lines_n);
  state.SetLabel(name(k));
}
BENCHMARK_CAPTURE(construction, random, kind::random)->ArgName("block_bits")->Arg(0)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(construction, envelope, kind::envelope)->ArgName("block_bits")->Arg(0)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond);

// --- queries --------------------------------------------------------------

struct query_setup {
  velmor::tree tr;
  std::vector<velmor::query> q;
};

// The tree over 10^5 lines with the default blocks, and 2^18 queries (the
// program's smallest batch).
const query_setup& setup(kind k) {
  static const auto make = [](kind which) {
    query_setup s{velmor::build(make_lines(which, lines_n)), make_queries(which, lines_n, std::size_t{1} << 18)};
    return s;
  };
  static const query_setup random = make(kind::random);
  static const query_setup envelope = make(kind::envelope);
  return k == kind::envelope ? envelope : random;
}

void get_one_by_one(benchmark::State& state, kind k) {
  const query_setup& s = setup(k);
  std::size_t i = 0;
  for (auto _ : state) {
    // 1024 queries an iteration keeps the loop's own cost out of the figure.
    std::int64_t sum = 0;
    for (int j = 0; j < 1024; ++j) {
      const velmor::query& e = s.q[i];
      sum += velmor::get(s.tr, e.a, e.b, e.x);
      i = i + 1 == s.q.size() ? 0 : i + 1;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
  state.SetLabel(name(k));
}
BENCHMARK_CAPTURE(get_one_by_one, random, kind::random);
BENCHMARK_CAPTURE(get_one_by_one, envelope, kind::envelope);

// Batches of the given size, taken in turn from the queries.
void sweep_batches(benchmark::State& state, kind k) {
  const query_setup& s = setup(k);
  const auto batch = static_cast<std::size_t>(state.range(0));
  velmor::sweep sw(s.tr);
  std::vector<std::int64_t> out(batch);
  // Once, outside the timing: the batched answers are get's.
  sw.answer(std::span(s.q).first(batch), out);
  for (std::size_t i = 0; i < batch; ++i) {
    if (out[i] != velmor::get(s.tr, s.q[i].a, s.q[i].b, s.q[i].x)) {
      state.SkipWithError("sweep and get disagree");
      return;
    }
  }
  std::size_t at = 0;
  for (auto _ : state) {
    sw.answer(std::span(s.q).subspan(at, batch), out);
    benchmark::DoNotOptimize(out.data());
    at = at + 2 * batch > s.q.size() ? 0 : at + batch;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
  state.SetLabel(name(k));
}
BENCHMARK_CAPTURE(sweep_batches, random, kind::random)->ArgName("batch")->Arg(1 << 12)->Arg(1 << 18)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sweep_batches, envelope, kind::envelope)->ArgName("batch")->Arg(1 << 12)->Arg(1 << 18)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
