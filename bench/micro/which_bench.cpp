// The walk asked which line against the plain walk, in interleaved pairs: a
// parallel_sweep answering the queries in the command's batches, with and
// without `line`, each pair one of each, on a team of the benchmark's first
// argument; 10^6 lines and 10^7 queries, or as the other two say (10^6 lines
// and 10^6 queries, small enough for callgrind). Run pinned (taskset -c 3 for
// one thread, -c 0-7 for eight); the counters give the median of the pairs'
// ratios with their min and max.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "envelope/envelope.hpp"
#include "envelope/sweep.hpp"
#include "parallel/parallel.hpp"
#include "workload.hpp"

namespace {

using namespace velmor::bench;

// Seconds to answer every query in batches, with lines when `line` is not
// empty.
double answer_all(velmor::parallel_sweep& sw, const velmor::parallel::team& team, std::span<const velmor::query> q,
                  std::span<std::int64_t> out, std::span<std::int64_t> line, std::size_t batch) {
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t from = 0; from < q.size(); from += batch) {
    const std::size_t size = std::min(batch, q.size() - from);
    if (line.empty()) {
      sw.answer(q.subspan(from, size), out.subspan(from, size), team);
    } else {
      sw.answer(q.subspan(from, size), out.subspan(from, size), line.subspan(from, size), team);
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void which_pairs(benchmark::State& state, kind k) {
  const velmor::parallel::team team(static_cast<unsigned>(state.range(0)));
  const auto lines = static_cast<std::int32_t>(state.range(1));
  const velmor::tree tr = velmor::build(make_lines(k, lines), team);
  const std::vector<velmor::query> q = make_queries(k, lines, static_cast<std::size_t>(state.range(2)));
  const std::size_t batch = velmor::batch_size(tr);
  velmor::parallel_sweep sw(tr, team, batch);
  std::vector<std::int64_t> out(q.size());
  std::vector<std::int64_t> line(q.size());
  std::vector<double> ratio;
  std::vector<double> plain;
  for (auto _ : state) {
    const double a = answer_all(sw, team, q, out, {}, batch);
    const double b = answer_all(sw, team, q, out, line, batch);
    benchmark::DoNotOptimize(line.data());
    ratio.push_back(b / a);
    plain.push_back(a);
    state.SetIterationTime(a + b);
  }
  std::sort(ratio.begin(), ratio.end());
  std::sort(plain.begin(), plain.end());
  state.counters["ratio_median"] = ratio[ratio.size() / 2];
  state.counters["ratio_min"] = ratio.front();
  state.counters["ratio_max"] = ratio.back();
  state.counters["plain_s"] = plain[plain.size() / 2];
  state.counters["position_levels"] = sw.position_levels();
  state.SetLabel(name(k));
}
// Both workloads at the sizes above.
const bool registered = [] {
  for (const kind k : {kind::random, kind::envelope}) {
    benchmark::RegisterBenchmark((std::string("which_pairs/") + name(k)).c_str(), which_pairs, k)
        ->ArgNames({"threads", "lines", "queries"})
        ->Args({1, 1'000'000, 10'000'000})
        ->Args({8, 1'000'000, 10'000'000})
        ->Args({1, 1'000'000, 1'000'000})
        ->Iterations(15)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
  }
  return true;
}();

}  // namespace
