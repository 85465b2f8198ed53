// The single query: each whole node answered by a binary search of its hull.
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "envelope/envelope.hpp"
#include "envelope/range.hpp"

namespace velmor {

std::int64_t get(const tree& tr, std::int64_t a, std::int64_t b, std::int64_t x) {
  assert(a >= 0 && b <= static_cast<std::int64_t>(tr.size()));
  assert(-INF < x && x <= INF);
  if (a >= b) return INF;
  const auto node_min = [&](std::size_t v) {
    const std::span<const entry> hull = tr.t[v].hull;
    if (hull.empty()) return detail::none;
    // The last entry whose boundary is >= x; entry 0 (INF) always is.
    std::size_t low = 0;
    std::size_t high = hull.size();
    while (high - low > 1) {
      const std::size_t mid = (low + high) / 2;
      if (hull[mid].first < x) {
        high = mid;
      } else {
        low = mid;
      }
    }
    return value(tr.line[static_cast<std::size_t>(hull[low].second)], x);
  };
  return detail::range_min(tr, static_cast<std::size_t>(a), static_cast<std::size_t>(b), x, node_min);
}

}  // namespace velmor
