// The answering work spread over the processes, from a sample of the queries:
// where the lines are cut into slices, so that no process answers far more
// sub-queries than the others, and how a round's home queries are shared out,
// so that what is left uneven is made up by them. Pure arithmetic, no MPI:
// every process works out the same from the same sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmor::mpi {

// A sampled query's range over the lines, 0-based and half-open: a < b.
struct line_range {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
};

// Queries sampled over the job, about: each process reads its part.
inline constexpr std::uint64_t sample_target = std::uint64_t{1} << 16;

// Below this many sampled ranges the slices stay equal: too few to say
// where the queries fall.
inline constexpr std::size_t fewest_for_cuts = std::size_t{1} << 10;

// A sample's ranges as their starts and their ends, each sorted: the ranges
// meeting lines [lo, hi) are those that begin before hi, less those that end
// by lo (which begin before it too).
class sorted_sample {
 public:
  explicit sorted_sample(std::span<const line_range> sample);

  [[nodiscard]] std::uint64_t size() const noexcept { return a_.size(); }
  // #{b <= x}: the ranges that end by x.
  [[nodiscard]] std::uint64_t ended_by(std::uint64_t x) const noexcept;
  // #{a < x}: the ranges that begin before x.
  [[nodiscard]] std::uint64_t begun_before(std::uint64_t x) const noexcept;
  // The ranges that meet [lo, hi); none when it is empty.
  [[nodiscard]] std::uint64_t meeting(std::uint64_t lo, std::uint64_t hi) const noexcept;
  // The furthest hi in [lo, limit] at which [lo, hi) meets at most w ranges
  // (lo itself, an empty slice, when no line can be added). Requires
  // lo <= limit.
  [[nodiscard]] std::uint64_t reach(std::uint64_t lo, std::uint64_t w, std::uint64_t limit) const noexcept;
  // The smallest lo in [limit, hi] at which [lo, hi) meets at most w ranges
  // (hi itself when none). Requires limit <= hi.
  [[nodiscard]] std::uint64_t back_reach(std::uint64_t hi, std::uint64_t w, std::uint64_t limit) const noexcept;

 private:
  std::vector<std::uint32_t> a_;
  std::vector<std::uint32_t> b_;
};

// The most lines a slice may hold: 1.3 times an equal share (rounded down),
// but never less than an equal share rounded up, so that the slices can hold
// all n lines. Requires processes > 0 and n < 2^60.
[[nodiscard]] std::uint64_t slice_cap(std::uint64_t n, int processes) noexcept;

// The cuts of n lines into `processes` slices (processes + 1 values, from 0
// to n, never falling; slice r is [cut r, cut r + 1)) that make the largest
// count of sampled ranges meeting a slice as small as it can be with no slice
// above slice_cap; among those, each cut as near an equal share's as that
// allows. Equal slices (share_begin) for one process, no lines or fewer than
// fewest_for_cuts ranges. Every range must lie within [0, n). Requires
// processes > 0 and n < 2^32.
[[nodiscard]] std::vector<std::uint64_t> balanced_cuts(std::uint64_t n, int processes, const sorted_sample& sample);

// How many of the sampled ranges meet each slice of `cuts` (an empty slice
// meets none): the sub-queries each process would answer for them.
[[nodiscard]] std::vector<std::uint64_t> sampled_loads(std::span<const std::uint64_t> cuts,
                                                       const sorted_sample& sample);

// What a home query costs its process (read, routed, its parts' minima
// combined and its answer written) against what answering one sub-query with
// the tree costs: home / sub. Timed per process at P = 4, -j 1, on velmor-gen
// random 1000000 10000000 1 by timers in the rounds (not kept), over four
// runs: a home query 160 to 250 ns (reading and routing about 90, combining
// 40, writing the rest, which varies the most), a sub-query 137 to 153 ns,
// so about as much; at 10^7 lines a sub-query took 285 ns, a home query 150
// to 300. A sub-query's cost also differs from slice to slice (92 to 190 ns
// in one run at 10^6 lines, the larger slices dearer), which one figure
// cannot follow.
struct cost_ratio {
  std::uint64_t home = 1;
  std::uint64_t sub = 1;
};
inline constexpr cost_ratio home_query_cost{1, 1};

// The answering work of a process, in sub-queries: its sub-queries and its
// home queries weighed by home_query_cost, rounded down.
[[nodiscard]] std::uint64_t answering_work(std::uint64_t subqueries, std::uint64_t home_queries) noexcept;

// Where each process's home share of a round's m queries begins (p + 1
// values, the last m), from the sub-queries each answered of a round of
// `before` queries (`load`, p values): the shares, weighed by
// home_query_cost, make each process's work come out even, a process that
// answers more reading fewer, none when its sub-queries alone reach the even
// level. Equal shares when before is 0. Requires p > 0 and m, before and
// each load below 2^40.
[[nodiscard]] std::vector<std::uint64_t> shares(std::uint64_t m, std::span<const std::uint64_t> load,
                                                std::uint64_t before);

}  // namespace velmor::mpi
