// The construction and the two query paths, on the workloads of workload.hpp.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "envelope/envelope.hpp"
#include "envelope/sweep.hpp"
#include "workload.hpp"

namespace {

using namespace velmor::bench;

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
// program's largest batch on 10^5 lines).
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

