// The walk that both query paths share: a range of lines split into whole
// blocks, taken from the tree bottom-up, and the lines of at most two partly
// covered blocks, scanned directly.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "envelope/envelope.hpp"

namespace velmor::detail {

// The smallest value at x among lines [a, b).
inline std::int64_t scan(const abc* line, std::size_t a, std::size_t b, std::int64_t x) noexcept {
  std::int64_t best = std::numeric_limits<std::int64_t>::max();
  for (std::size_t i = a; i < b; ++i) best = std::min(best, value(line[i], x));
  return best;
}

// The smallest value at x among the lines [a, b), each whole node answered by
// node_min(v). Requires a < b <= tr.size().
template <class NodeMin>
std::int64_t range_min(const tree& tr, std::size_t a, std::size_t b, std::int64_t x, NodeMin&& node_min) {
  assert(a < b && b <= tr.size());
  const unsigned bits = tr.block_bits;
  const std::size_t mask = (std::size_t{1} << bits) - 1;
  const abc* line = tr.line.data();
  std::int64_t best = std::numeric_limits<std::int64_t>::max();
  std::size_t lo = a >> bits;             // first whole block
  std::size_t hi = ((b - 1) >> bits) + 1;  // one past the last whole block
  if ((a & mask) != 0) {
    const std::size_t end = std::min(b, (lo + 1) << bits);
    best = scan(line, a, end, x);
    if (end == b) return best;
    ++lo;
  }
  if ((b & mask) != 0 && b != tr.size()) {
    --hi;
    best = std::min(best, scan(line, hi << bits, b, x));
  }
  for (std::size_t l = lo + tr.leaves, r = hi + tr.leaves; l < r; l >>= 1, r >>= 1) {
    if ((l & 1) != 0) best = std::min(best, node_min(l++));
    if ((r & 1) != 0) best = std::min(best, node_min(--r));
  }
  return best;
}

}  // namespace velmor::detail
