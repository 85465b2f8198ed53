// The single query: each whole node answered by a binary search of its hull.
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "envelope/envelope.hpp"
#include "envelope/range.hpp"

namespace velmor {
namespace {

// R: a value, or a with_line of one (the entry found names its line).
template <class R>
R get_in(const tree& tr, std::size_t a, std::size_t b, std::int64_t x) {
  using V = detail::value_t<R>;
  const std::span<const node> t = tr.t();
  const std::span<const abc> line = tr.line();
  // Answers one whole node: the hull gives only the number of the winning line at x, so the value
  // is computed from the line itself, in the width V the caller picked.
  const auto node_min = [t, line, x](std::size_t v, unsigned, std::size_t) {
    const hull_view hull = t[v].hull;
    // Padding nodes have empty hulls, and search requires at least one entry.
    if (hull.empty()) return detail::none<R>;
    // With boundaries INF, 10, -5, x = 10 picks entry 1 and x = 11 picks entry 0, since a boundary
    // belongs to its own entry.
    const std::int32_t number = hull[hull.search(x)].second;
    const V value = detail::value<V>(line[static_cast<std::size_t>(number)], x);
    if constexpr (detail::is_with_line<R>) {
      return R{value, number};
    } else {
      return value;
    }
  };
  // Turns the tree's run-time fan-out into the template argument Fan that range_min needs.
  return detail::with_fan(tr.fan_bits(),
                          [&]<unsigned Fan>() { return detail::range_min<R, Fan>(tr, a, b, x, node_min); });
}

}  // namespace

std::int64_t get(const tree& tr, std::int64_t a, std::int64_t b, std::int64_t x) {
  assert(a >= 0 && b <= static_cast<std::int64_t>(tr.size()));
  assert(-INF < x && x <= INF);
  // Returning here also keeps a negative b, which the assert lets through, from reaching the
  // unsigned casts.
  if (a >= b) return INF;
  const auto lo = static_cast<std::size_t>(a);
  const auto hi = static_cast<std::size_t>(b);
  // Takes 64-bit arithmetic when it is exact at this x, and otherwise compares in 128 bits and
  // reduces only the final minimum.
  if (detail::exact_in_64(tr, x, x)) return get_in<std::int64_t>(tr, lo, hi, x);
  return reduce(get_in<detail::i128>(tr, lo, hi, x));
}

wide get_exact(const tree& tr, std::int64_t a, std::int64_t b, std::int64_t x) {
  assert(a >= 0 && b <= static_cast<std::int64_t>(tr.size()));
  assert(-INF < x && x <= INF);
  if (a >= b) return INF;
  return get_in<detail::i128>(tr, static_cast<std::size_t>(a), static_cast<std::size_t>(b), x);
}

which_min get_which(const tree& tr, std::int64_t a, std::int64_t b, std::int64_t x) {
  assert(a >= 0 && b <= static_cast<std::int64_t>(tr.size()));
  assert(-INF < x && x <= INF);
  if (a >= b) return {INF, -1};
  const auto lo = static_cast<std::size_t>(a);
  const auto hi = static_cast<std::size_t>(b);
  if (detail::exact_in_64(tr, x, x)) {
    const auto best = get_in<detail::with_line<std::int64_t>>(tr, lo, hi, x);
    return {best.value, best.line};
  }
  // Reducing before comparing could pick the wrong line: 2^63 would become -2^63 and beat 0.
  const auto best = get_in<detail::with_line<detail::i128>>(tr, lo, hi, x);
  return {reduce(best.value), best.line};
}

which_exact get_exact_which(const tree& tr, std::int64_t a, std::int64_t b, std::int64_t x) {
  assert(a >= 0 && b <= static_cast<std::int64_t>(tr.size()));
  assert(-INF < x && x <= INF);
  if (a >= b) return {INF, -1};
  // No 64-bit path here, because the value is returned unreduced.
  const auto best =
      get_in<detail::with_line<detail::i128>>(tr, static_cast<std::size_t>(a), static_cast<std::size_t>(b), x);
  return {best.value, best.line};
}

}  // namespace velmor
