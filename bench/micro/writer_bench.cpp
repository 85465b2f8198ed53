// The decimal writer: the hand-written eight-digit groups of decimal.hpp
// beside std::to_chars, each writing a million answers and their line ends
// into a buffer, as the output does. The answers are those of the workloads
// of workload.hpp (random lines: about sixteen digits; envelope lines: about
// ten), and random values of fifteen digits with both signs.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "envelope/envelope.hpp"
#include "workload.hpp"
#include "writing/decimal.hpp"

namespace {

using namespace velmor::bench;

constexpr std::size_t answers_n = 1'000'000;

enum class values { random, envelope, fifteen_digits };

std::vector<std::int64_t> make_values(values v) {
  std::vector<std::int64_t> out(answers_n);
  if (v == values::fifteen_digits) {
    std::mt19937_64 rng(3);
    for (std::size_t i = 0; i < answers_n; ++i) {
      const std::int64_t magnitude = uniform(rng, 100'000'000'000'000, 999'999'999'999'999);
      out[i] = i % 2 == 0 ? magnitude : -magnitude;
    }
    return out;
  }
  const kind k = v == values::envelope ? kind::envelope : kind::random;
  const velmor::tree tr = velmor::build_binary(make_lines(k, lines_n));
  const std::vector<velmor::query> q = make_queries(k, lines_n, answers_n);
  for (std::size_t i = 0; i < answers_n; ++i) out[i] = velmor::get(tr, q[i].a, q[i].b, q[i].x);
  return out;
}

const std::vector<std::int64_t>& sample(values v) {
  static const std::vector<std::int64_t> sets[] = {make_values(values::random), make_values(values::envelope),
                                                   make_values(values::fifteen_digits)};
  return sets[static_cast<std::size_t>(v)];
}

const char* name(values v) {
  return v == values::random ? "random answers" : v == values::envelope ? "envelope answers" : "fifteen digits";
}

char* by_hand(char* p, std::int64_t v) { return velmor::decimal::to(p, v); }
char* with_to_chars(char* p, std::int64_t v) { return std::to_chars(p, p + velmor::decimal::max_bytes, v).ptr; }

// Writes every value and a line end; the bytes written.
template <char* (*write)(char*, std::int64_t)>
std::size_t write_all(const std::vector<std::int64_t>& vs, std::vector<char>& buf) {
  char* p = buf.data();
  for (const std::int64_t v : vs) {
    p = write(p, v);
    *p++ = '\n';
  }
  return static_cast<std::size_t>(p - buf.data());
}

template <char* (*write)(char*, std::int64_t)>
void writer(benchmark::State& state, values v) {
  const std::vector<std::int64_t>& vs = sample(v);
  std::vector<char> buf(vs.size() * (velmor::decimal::max_bytes + 1));
  // Once, outside the timing: both write the same bytes.
  std::vector<char> other(buf.size());
  const std::size_t size = write_all<write>(vs, buf);
  if (size != write_all<with_to_chars>(vs, other) ||
      !std::equal(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(size), other.begin())) {
    state.SkipWithError("the writers disagree");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(write_all<write>(vs, buf));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * vs.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.SetLabel(name(v));
}

void decimal_by_hand(benchmark::State& state) { writer<by_hand>(state, static_cast<values>(state.range(0))); }
void decimal_to_chars(benchmark::State& state) { writer<with_to_chars>(state, static_cast<values>(state.range(0))); }

// Side by side for each set of values, so that their ratio is taken in one run.
void sets(benchmark::internal::Benchmark* b) {
  for (const values v : {values::random, values::envelope, values::fifteen_digits}) b->Arg(static_cast<int>(v));
  b->ArgName("values")->Unit(benchmark::kMillisecond);
}
BENCHMARK(decimal_by_hand)->Apply(sets);
BENCHMARK(decimal_to_chars)->Apply(sets);

}  // namespace
