// The walk that both query paths share: a range of lines split into whole
// blocks, taken from the tree, and the lines of the at most two blocks at its
// ends that it covers only in part, scanned one by one.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "envelope/envelope.hpp"

namespace velmor::detail {

inline constexpr std::int64_t none = std::numeric_limits<std::int64_t>::max();

// The smallest value at x among lines [a, b), or `none` when a >= b.
inline std::int64_t scan(const abc* line, std::size_t a, std::size_t b, std::int64_t x) noexcept {
  std::int64_t best = none;
  for (std::size_t i = a; i < b; ++i) best = std::min(best, value(line[i], x));
  return best;
}

// The smallest value at x among the lines [a, b), each whole node answered by
// node_min(v), `none` for a node without lines. Requires a < b <= tr.size().
// Always inlined: measured, a few percent faster than a call per query.
template <class NodeMin>
[[gnu::always_inline]] inline std::int64_t range_min(const tree& tr, std::size_t a, std::size_t b, std::int64_t x, NodeMin&& node_min) {
  assert(a < b && b <= tr.size());
  const unsigned bits = tr.block_bits;
  const std::size_t mask = (std::size_t{1} << bits) - 1;
  const std::size_t first = a >> bits;       // block of the first line
  const std::size_t last = (b - 1) >> bits;  // block of the last line
  // The blocks [lo, hi) are taken whole from the tree, the lines of an end
  // block that the range covers only in part one by one.
  std::size_t lo = first;
  std::size_t hi = last + 1;
  std::int64_t best = none;
  if ((a & mask) != 0) {
    const std::size_t end = std::min(b, (first + 1) << bits);
    best = scan(tr.line.data(), a, end, x);
    if (end == b) return best;
    ++lo;
  }
  if (b == tr.size()) {
    hi = tr.leaves;  // the blocks after the last line hold none: nodes there answer `none`
  } else if ((b & mask) != 0) {
    best = std::min(best, scan(tr.line.data(), last << bits, b, x));
    --hi;
  }
  // Below the lowest node that holds [lo, hi), its left child gives the nodes
  // that end at mid and its right child those that start there; their sizes
  // are the bits of mid - lo and of hi - mid. Walking those bits visits
  // exactly the nodes a top-down walk would find, and no others.
  if (lo < hi) {
    const auto k = static_cast<unsigned>(std::bit_width(lo ^ (hi - 1)));
    const std::size_t mid = k == 0 ? lo : (hi - 1) >> (k - 1) << (k - 1);
    const std::size_t base = tr.leaves + mid;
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
