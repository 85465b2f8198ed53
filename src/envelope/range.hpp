// The walk that both query paths share: a range of lines split into whole
// blocks, taken from the tree, and the lines of the at most two blocks at its
// ends that it covers only in part, scanned one by one. Values are compared in
// a type V: 64-bit where the tree says that is exact for x, 128-bit elsewhere.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "envelope/envelope.hpp"

namespace velmor::detail {

using i128 = wide;

// A line's value at x. In 64 bits it wraps on overflow, exact whenever the
// true value fits; in 128 bits it is always exact (|slope * x| < 2^123).
template <class V>
[[nodiscard]] constexpr V value(abc f, std::int64_t x) noexcept {
  if constexpr (sizeof(V) == sizeof(std::int64_t)) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(f.slope) * static_cast<std::uint64_t>(x) +
                                     static_cast<std::uint64_t>(f.intercept));
  } else {
    return static_cast<i128>(f.slope) * x + f.intercept;
  }
}

// Greater than every value: the minimum over no lines (velmor::none in 128
// bits).
template <class V>
inline constexpr V none = sizeof(V) == sizeof(std::int64_t) ? static_cast<V>(std::numeric_limits<std::int64_t>::max())
                                                            : static_cast<V>(velmor::none);

// Whether 64-bit values are exact at every x of [lo, hi]. Requires lo, hi > -INF.
[[nodiscard]] inline bool exact_in_64(const tree& tr, std::int64_t lo, std::int64_t hi) noexcept {
  return std::max(-lo, hi) <= tr.exact_x();
}

// The smallest value at x among lines [a, b), or none<V> when a >= b.
template <class V>
[[nodiscard]] V scan(const abc* line, std::size_t a, std::size_t b, std::int64_t x) noexcept {
  V best = none<V>;
  for (std::size_t i = a; i < b; ++i) best = std::min(best, value<V>(line[i], x));
  return best;
}

// The smallest value at x among the lines [a, b), each whole node answered by
// node_min(v), none<V> for a node without lines. Requires a < b <= tr.size().
template <class V, class NodeMin>
[[nodiscard]] V range_min(const tree& tr, std::size_t a, std::size_t b, std::int64_t x, NodeMin&& node_min) {
  assert(a < b && b <= tr.size());
  const unsigned bits = tr.block_bits();
  const std::size_t mask = (std::size_t{1} << bits) - 1;
  const std::size_t first = a >> bits;       // block of the first line
  const std::size_t last = (b - 1) >> bits;  // block of the last line
  const abc* line = tr.line().data();
  // The blocks [lo, hi) are taken whole from the tree, the lines of an end
  // block that the range covers only in part one by one.
  std::size_t lo = first;
  std::size_t hi = last + 1;
  V best = none<V>;
  if ((a & mask) != 0) {
    const std::size_t end = std::min(b, (first + 1) << bits);
    best = scan<V>(line, a, end, x);
    if (end == b) return best;
    ++lo;
  }
  if (b == tr.size()) {
    hi = tr.leaves();  // the blocks after the last line hold none: nodes there answer none<V>
  } else if ((b & mask) != 0) {
    best = std::min(best, scan<V>(line, last << bits, b, x));
    --hi;
  }
  // Below the lowest node that holds [lo, hi), its left child gives the nodes
  // that end at mid and its right child those that start there; their sizes
  // are the bits of mid - lo and of hi - mid. Walking those bits visits
  // exactly the nodes a top-down walk would find, and no others, without
  // the recursion: the `get_walk` benchmark gave 2.3 times the queries a
  // second of the walk down from the root on random lines, 1.3 times on the
  // envelope's.
  if (lo < hi) {
    const auto k = static_cast<unsigned>(std::bit_width(lo ^ (hi - 1)));
    const std::size_t mid = k == 0 ? lo : (hi - 1) >> (k - 1) << (k - 1);
    const std::size_t base = tr.leaves() + mid;
    for (std::size_t d = mid - lo; d != 0; d &= d - 1) {
      best = std::min(best, node_min((base - d) >> std::countr_zero(d)));
    }
    for (std::size_t e = hi - mid; e != 0; e &= e - 1) {
      best = std::min(best, node_min(((base + e) >> std::countr_zero(e)) - 1));
    }
  }
  return best;
}

}  // namespace velmor::detail
