// The construction and the two query paths, on the workloads of workload.hpp.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <tuple>
#include <utility>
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
    velmor::tree tr = velmor::build_binary(line, bits);
    benchmark::DoNotOptimize(tr.t().data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * lines_n);
  state.SetLabel(name(k));
}
BENCHMARK_CAPTURE(construction, random, kind::random)
    ->ArgName("block_bits")
    ->Arg(0)
    ->Arg(3)
    ->Arg(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(construction, envelope, kind::envelope)
    ->ArgName("block_bits")
    ->Arg(0)
    ->Arg(3)
    ->Arg(5)
    ->Unit(benchmark::kMillisecond);

// --- queries --------------------------------------------------------------

struct query_setup {
  velmor::tree tr;
  std::vector<velmor::query> q;
};

// The tree over 10^5 lines with blocks of 2^bits lines under nodes of 2^fan
// children, and 2^20 queries: four of the program's largest batch on 10^5
// lines, 2^18.
const query_setup& setup(kind k, unsigned bits = velmor::default_block_bits, unsigned fan = velmor::default_fan_bits) {
  static std::map<std::tuple<kind, unsigned, unsigned>, query_setup> made;
  auto it = made.find({k, bits, fan});
  if (it == made.end()) {
    it = made.emplace(std::tuple{k, bits, fan}, query_setup{velmor::build(make_lines(k, lines_n), {bits, fan}),
                                                            make_queries(k, lines_n, std::size_t{1} << 20)})
             .first;
  }
  return it->second;
}

// The plain way to split a range over the tree: down from the root, into the
// children of a node that the range covers only in part, scanning the lines of
// a block it covers only in part. Node i of level h.
std::int64_t top_down(const velmor::tree& tr, unsigned h, std::size_t i, std::int32_t a, std::int32_t b,
                      std::int64_t x) {
  const velmor::node& nd = tr.t()[tr.level_start(h) + i];
  if (nd.hi <= a || b <= nd.lo) return std::numeric_limits<std::int64_t>::max();
  const auto value = [x](velmor::abc f) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(f.slope) * static_cast<std::uint64_t>(x) +
                                     static_cast<std::uint64_t>(f.intercept));
  };
  if (a <= nd.lo && nd.hi <= b) return value(tr.line()[static_cast<std::size_t>(nd.hull[nd.hull.search(x)].second)]);
  std::int64_t best = std::numeric_limits<std::int64_t>::max();
  if (h == 0) {
    for (std::int32_t k = std::max(a, nd.lo); k < std::min(b, nd.hi); ++k) {
      best = std::min(best, value(tr.line()[static_cast<std::size_t>(k)]));
    }
    return best;
  }
  const std::size_t fan = std::size_t{1} << tr.fan_bits();
  for (std::size_t c = 0; c < fan; ++c) best = std::min(best, top_down(tr, h - 1, i * fan + c, a, b, x));
  return best;
}

// One query at a time, the digit walk of `get` (walk 0) against the walk down
// from the root (walk 1).
void get_walk(benchmark::State& state, kind k) {
  const query_setup& s = setup(k);
  const bool plain = state.range(0) != 0;
  std::size_t i = 0;
  for (auto _ : state) {
    // 1024 queries an iteration keeps the loop's own cost out of the figure.
    std::int64_t sum = 0;
    for (int j = 0; j < 1024; ++j) {
      const velmor::query& e = s.q[i];
      sum += plain ? top_down(s.tr, s.tr.levels() - 1, 0, static_cast<std::int32_t>(e.a),
                              static_cast<std::int32_t>(e.b), e.x)
                   : velmor::get(s.tr, e.a, e.b, e.x);
      i = i + 1 == s.q.size() ? 0 : i + 1;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
  state.SetLabel(name(k));
}
BENCHMARK_CAPTURE(get_walk, random, kind::random)->ArgName("top_down")->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(get_walk, envelope, kind::envelope)->ArgName("top_down")->Arg(0)->Arg(1);

// Batches of `batch` queries taken in turn from the 2^20, with the given
// options, over the tree of 2^bits-line blocks.
void run_sweep(benchmark::State& state, const query_setup& s, std::size_t batch, velmor::sweep_options options) {
  velmor::sweep sw(s.tr, options);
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
}

// The batch size.
void sweep_batches(benchmark::State& state, kind k) {
  run_sweep(state, setup(k), static_cast<std::size_t>(state.range(0)), {});
  state.SetLabel(name(k));
}
BENCHMARK_CAPTURE(sweep_batches, random, kind::random)
    ->ArgName("batch")
    ->RangeMultiplier(4)
    ->Range(1 << 12, 1 << 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sweep_batches, envelope, kind::envelope)
    ->ArgName("batch")
    ->RangeMultiplier(4)
    ->Range(1 << 12, 1 << 20)
    ->Unit(benchmark::kMillisecond);

// Prefetching the queries (how far ahead) and batches up and down x by turns
// (1) or always up (0), in batches of 2^16.
// Cursors on every node, or the lines scanned on the lowest levels (the blocks;
// the blocks and the level above), as the sweeps side by side do.
void sweep_block_cursors(benchmark::State& state, kind k) {
  run_sweep(state, setup(k), std::size_t{1} << 16,
            velmor::sweep_options{.scanned_levels = static_cast<unsigned>(state.range(0))});
  state.SetLabel(name(k));
}
BENCHMARK_CAPTURE(sweep_block_cursors, random, kind::random)
    ->ArgName("scanned_levels")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sweep_block_cursors, envelope, kind::envelope)
    ->ArgName("scanned_levels")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond);

void sweep_tricks(benchmark::State& state, kind k) {
  const velmor::sweep_options options{static_cast<std::size_t>(state.range(0)), state.range(1) != 0};
  run_sweep(state, setup(k), std::size_t{1} << 16, options);
  state.SetLabel(name(k));
}
BENCHMARK_CAPTURE(sweep_tricks, random, kind::random)
    ->ArgNames({"prefetch", "alternate"})
    ->ArgsProduct({{0, 16}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sweep_tricks, envelope, kind::envelope)
    ->ArgNames({"prefetch", "alternate"})
    ->ArgsProduct({{0, 16}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The block size, in batches of 2^16.
void sweep_blocks(benchmark::State& state, kind k) {
  run_sweep(state, setup(k, static_cast<unsigned>(state.range(0))), std::size_t{1} << 16, {});
  state.SetLabel(name(k));
}
BENCHMARK_CAPTURE(sweep_blocks, random, kind::random)
    ->ArgName("block_bits")
    ->DenseRange(0, 5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sweep_blocks, envelope, kind::envelope)
    ->ArgName("block_bits")
    ->DenseRange(0, 5)
    ->Unit(benchmark::kMillisecond);

// The fan-out and the block size together, in batches of 2^16.
void sweep_shapes(benchmark::State& state, kind k) {
  run_sweep(state, setup(k, static_cast<unsigned>(state.range(1)), static_cast<unsigned>(state.range(0))),
            std::size_t{1} << 16, {});
  state.SetLabel(name(k));
}
BENCHMARK_CAPTURE(sweep_shapes, random, kind::random)
    ->ArgNames({"fan_bits", "block_bits"})
    ->ArgsProduct({{1, 2, 3}, {3, 4}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sweep_shapes, envelope, kind::envelope)
    ->ArgNames({"fan_bits", "block_bits"})
    ->ArgsProduct({{1, 2, 3}, {3, 4}})
    ->Unit(benchmark::kMillisecond);

// --- the walk by position ---------------------------------------------------

// The program's tree over n lines (the shape it chooses), and four of the
// program's batches for it.
struct large_setup {
  velmor::tree tr;
  std::vector<velmor::query> q;
  std::size_t batch = 0;
};

const large_setup& large(kind k, std::int32_t n) {
  static std::map<std::pair<kind, std::int32_t>, large_setup> made;
  auto it = made.find({k, n});
  if (it == made.end()) {
    large_setup s;
    s.tr = velmor::build(make_lines(k, n), velmor::parallel::team(velmor::parallel::processors()));
    s.batch = velmor::batch_size(s.tr);
    s.q = make_queries(k, n, 4 * s.batch);
    it = made.emplace(std::pair{k, n}, std::move(s)).first;
  }
  return it->second;
}

// Batches of the program's size on one thread, the lowest position_levels
// levels answered by position and the others by cursors (99: every level by
// position); what decides how many levels position_levels_for gives.
void sweep_position_levels(benchmark::State& state, kind k) {
  const large_setup& s = large(k, static_cast<std::int32_t>(state.range(0)));
  const auto levels = static_cast<unsigned>(state.range(1));
  velmor::sweep sw(s.tr, {.position_levels = levels});
  std::vector<std::int64_t> out(s.batch);
  std::size_t at = 0;
  for (auto _ : state) {
    sw.answer(std::span(s.q).subspan(at, s.batch), out);
    benchmark::DoNotOptimize(out.data());
    at = at + 2 * s.batch > s.q.size() ? 0 : at + s.batch;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.batch));
  state.SetLabel(std::string(name(k)) + ", " + std::to_string(sw.position_levels()) + " of " +
                 std::to_string(s.tr.levels()) + " levels by position");
}
BENCHMARK_CAPTURE(sweep_position_levels, random, kind::random)
    ->ArgNames({"lines", "position_levels"})
    ->ArgsProduct({{100'000, 1'000'000, 10'000'000}, {0, 1, 2, 3, 4, 6, 99}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sweep_position_levels, envelope, kind::envelope)
    ->ArgNames({"lines", "position_levels"})
    ->ArgsProduct({{100'000, 1'000'000, 10'000'000}, {0, 1, 2, 3, 4, 6, 99}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
