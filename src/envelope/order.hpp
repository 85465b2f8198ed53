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

// Sorts the batch's indices by x into order.keys on the team. False, keys
// left alone, when q is empty or x is spread over 2^32 or more (too wide for a
// key). Requires q.size() < 2^32.
[[nodiscard]] bool order_by_x(std::span<const query> q, batch_order& order, const parallel::team& team);

}  // namespace velmor
