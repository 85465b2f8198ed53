// Where a stage starts to gain from threads: each stage on small inputs, on a
// team of one and of several, side by side. The grains in the code (a part
// pays for its thread from so many items on) are read off these.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "envelope/envelope.hpp"
#include "envelope/order.hpp"
#include "envelope/sweep.hpp"
#include "parallel/caches.hpp"
#include "parallel/parallel.hpp"
#include "workload.hpp"
#include "writing/output.hpp"

namespace {

using namespace velmor::bench;

// The team of the benchmark's second argument, made once a size.
const velmor::parallel::team& team_of(std::int64_t threads) {
  static velmor::parallel::team one(1);
  static velmor::parallel::team two(2);
  static velmor::parallel::team eight(8);
  return threads == 1 ? one : threads == 2 ? two : eight;
}

void build_threads(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const velmor::parallel::team& team = team_of(state.range(1));
  const std::vector<velmor::abc> line = make_lines(kind::random, n);
  for (auto _ : state) {
    velmor::tree tr = velmor::build_binary(line, velmor::default_block_bits, team);
    benchmark::DoNotOptimize(tr.t().data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * n);
}
BENCHMARK(build_threads)
    ->ArgNames({"lines", "threads"})
    ->ArgsProduct({{1 << 12, 1 << 14, 1 << 16, 1 << 18}, {1, 2, 8}})
    ->Unit(benchmark::kMicrosecond);

void sort_threads(benchmark::State& state) {
  const auto m = static_cast<std::size_t>(state.range(0));
  const velmor::parallel::team& team = team_of(state.range(1));
  const std::vector<velmor::query> q = make_queries(kind::random, lines_n, m);
  velmor::batch_order order;
  for (auto _ : state) {
    if (!velmor::order_by_x(q, order, team)) state.SkipWithError("the batch was not sorted");
    benchmark::DoNotOptimize(order.keys.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * m));
}
BENCHMARK(sort_threads)
    ->ArgNames({"keys", "threads"})
    ->ArgsProduct({{1 << 12, 1 << 14, 1 << 16, 1 << 18}, {1, 2, 8}})
    ->Unit(benchmark::kMicrosecond);

// Batches of the walk over 10^5 random lines, sorted and walked.
void sweep_threads(benchmark::State& state) {
  static const velmor::tree tr = velmor::build_binary(make_lines(kind::random, lines_n));
  const auto m = static_cast<std::size_t>(state.range(0));
  const velmor::parallel::team& team = team_of(state.range(1));
  const std::vector<velmor::query> q = make_queries(kind::random, lines_n, m);
  std::vector<std::int64_t> out(m);
  velmor::parallel_sweep sw(tr, team, m);
  for (auto _ : state) {
    sw.answer(q, out, team);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * m));
}
BENCHMARK(sweep_threads)
    ->ArgNames({"queries", "threads"})
    ->ArgsProduct({{1 << 10, 1 << 12, 1 << 14, 1 << 16}, {1, 2, 8}})
    ->Unit(benchmark::kMicrosecond);

// Answers of 19 or 20 characters written into a new file under the temporary
// directory, which is dropped after each round of 64 batches.
void write_threads(benchmark::State& state) {
  const auto m = static_cast<std::size_t>(state.range(0));
  const velmor::parallel::team& team = team_of(state.range(1));
  std::vector<std::int64_t> values(m);
  for (std::size_t i = 0; i < m; ++i) values[i] = static_cast<std::int64_t>(i * 0x9e3779b97f4a7c15u);
  const std::string path = (std::filesystem::temp_directory_path() / "velmor-write-threads.out").string();
  std::size_t done = 0;
  auto out = std::make_unique<velmor::output>(path, team);
  for (auto _ : state) {
    if (++done % 64 == 0) {
      state.PauseTiming();
      out.reset();  // one replacement at a time
      out = std::make_unique<velmor::output>(path, team);
      state.ResumeTiming();
    }
    out->put(values);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * m));
}
BENCHMARK(write_threads)
    ->ArgNames({"values", "threads"})
    ->ArgsProduct({{1 << 12, 1 << 13, 1 << 14, 1 << 16}, {1, 2, 8}})
    ->Unit(benchmark::kMicrosecond);

// What a stage that sizes its work by the cache pays to ask for it: the
// process's mask and one processor's cache files a socket.
void last_level_cache(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(velmor::parallel::last_level_cache());
}
BENCHMARK(last_level_cache)->Unit(benchmark::kMicrosecond);

}  // namespace
