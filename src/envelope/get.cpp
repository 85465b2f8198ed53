// The single query: each whole node answered by a binary search of its hull.
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "envelope/envelope.hpp"
#include "envelope/range.hpp"

namespace velmor {
namespace {

// Requires a < b, which both callers ensure, and a V wide enough for values at x. range_min scans
// partly covered end blocks itself and asks node_min only about whole nodes.
template <class V>
V get_in(const tree& tr, std::size_t a, std::size_t b, std::int64_t x) {
  const std::span<const node> t = tr.t();
  const std::span<const abc> line = tr.line();
  const auto node_min = [t, line, x](std::size_t v, unsigned, std::size_t) {
    const hull_view hull = t[v].hull;
    // search() needs a non-empty hull; none<V> leaves the running minimum unchanged.
    if (hull.empty()) return detail::none<V>;
    return detail::value<V>(line[static_cast<std::size_t>(hull[hull.search(x)].second)], x);
  };
  return detail::with_fan(tr.fan_bits(),
                          [&]<unsigned Fan>() { return detail::range_min<V, Fan>(tr, a, b, x, node_min); });
}

}  // namespace

std::int64_t get(const tree& tr, std::int64_t a, std::int64_t b, std::int64_t x) {
  assert(a >= 0 && b <= static_cast<std::int64_t>(tr.size()));
  // The upper bound lets entry 0 of any hull qualify in search(); the lower is exact_in_64's
  // precondition.
  assert(-INF < x && x <= INF);
  // Must precede the casts: b = -1 passes the assert above but would become a huge unsigned index.
  if (a >= b) return INF;
  const auto lo = static_cast<std::size_t>(a);
  const auto hi = static_cast<std::size_t>(b);
  if (detail::exact_in_64(tr, x, x)) return get_in<std::int64_t>(tr, lo, hi, x);
  return reduce(get_in<detail::i128>(tr, lo, hi, x));
}

wide get_exact(const tree& tr, std::int64_t a, std::int64_t b, std::int64_t x) {
  assert(a >= 0 && b <= static_cast<std::int64_t>(tr.size()));
  assert(-INF < x && x <= INF);
  if (a >= b) return INF;
  // Always 128 bits, so the minimum is returned without reduce().
  return get_in<detail::i128>(tr, static_cast<std::size_t>(a), static_cast<std::size_t>(b), x);
}

}  // namespace velmor
