// A batch of queries put in order of x, for the sweeps: a radix sort of keys
// (x - smallest x) << 32 | index, least significant digit first, the digits
// above the spread of x needing no pass. Stable, so that the order is the same
// on any team.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "envelope/types.hpp"
#include "parallel/parallel.hpp"

namespace velmor {

// Room for the keys of one batch and the sort's scratch.
struct batch_order {
  std::vector<std::uint64_t> keys;  // (x - lo) << 32 | index, by x then index
  std::vector<std::uint64_t> scratch;
  std::int64_t lo = 0;  // the smallest x of the batch
  std::int64_t hi = 0;  // the largest
};

// Sorts the batch's indices by x into order.keys on the team (or, unless
// `sort`, only finds order.lo and order.hi). False, keys left alone, when q is
// empty or x is spread over 2^32 or more (too wide for a key). Requires
// q.size() < 2^32.
[[nodiscard]] bool order_by_x(std::span<const query> q, batch_order& order, const parallel::team& team,
                              bool sort = true);

// The buckets of lines order_by_line sorts into: a query's bucket is its
// first line (or, `by_last`, its last) >> shift, below line_buckets, sorted
// in line_passes passes of the radix sort. Two passes sort by the line itself
// up to 2^22 lines: queries next to each other then meet nodes next to each
// other. One pass (2,048 buckets) took 2.07 s where two took 1.59 (the
// library's batch call on `velmor-gen random 10000000 10000000 1`, every
// level by position, one thread, before the nodes were fetched ahead).
inline constexpr unsigned line_passes = 2;
inline constexpr std::size_t line_buckets = std::size_t{1} << (11 * line_passes);

// Sorts the batch's indices by their bucket of lines into order.keys, bucket
// << 32 | index, on the team, by index within a bucket. Requires every bucket
// below line_buckets and q.size() < 2^32. A query of an empty range is in
// bucket 0.
void order_by_line(std::span<const query> q, bool by_last, unsigned shift, batch_order& order,
                   const parallel::team& team);

}  // namespace velmor
