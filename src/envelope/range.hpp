// The walk that both query paths share: a range of lines split into whole
// blocks, taken from the tree, and the at most two blocks at its ends, scanned
// line by line. The block size is a template argument so that the scans unroll.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "envelope/envelope.hpp"

namespace velmor::detail {

inline constexpr std::int64_t none = std::numeric_limits<std::int64_t>::max();

// v where keep is 1, `none` where it is 0. A mask, not a branch: which lines of
// a block are in the range is unpredictable, and compilers turn the plain
// conditional into a branch.
inline std::int64_t keep_or_none(std::int64_t v, std::uint64_t keep) noexcept {
  const std::uint64_t mask = std::uint64_t{0} - keep;
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(v) & mask) | (static_cast<std::uint64_t>(none) & ~mask));
}

// The smallest value at x among the lines of the block at `first` whose index
// lies in [a, b), or `none`.
template <unsigned Bits>
std::int64_t scan_block(const abc* line, std::size_t first, std::size_t a, std::size_t b, std::int64_t x) noexcept {
  std::int64_t best = none;
  for (std::size_t i = 0; i < (std::size_t{1} << Bits); ++i) {
    best = std::min(best, keep_or_none(value(line[first + i], x), first + i - a < b - a));
  }
  return best;
}

// The smallest value at x among the lines [a, b), each whole node answered by
// node_min(v). Requires a < b <= tr.size() and Bits == tr.block_bits.
template <unsigned Bits, class NodeMin>
std::int64_t range_min(const tree& tr, std::size_t a, std::size_t b, std::int64_t x, NodeMin&& node_min) {
  assert(a < b && b <= tr.size() && Bits == tr.block_bits);
  const abc* line = tr.line.data();
  const std::size_t first = a >> Bits;       // block of the first line
  const std::size_t last = (b - 1) >> Bits;  // block of the last line
  // Both end blocks are scanned, masked to [a, b); when they are one block it
  // counts twice, which the minimum does not mind.
  std::int64_t best = std::min(scan_block<Bits>(line, first << Bits, a, b, x), scan_block<Bits>(line, last << Bits, a, b, x));
  // The blocks strictly between them, [lo, hi), from the tree. Below the
  // lowest node that holds them all, its left child gives the nodes that end
  // at mid and its right child those that start there; their sizes are the
  // bits of mid - lo and of hi - mid. Walking those bits visits exactly the
  // nodes a top-down walk would find, and no others.
  const std::size_t lo = first + 1;
  const std::size_t hi = last;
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

// f(std::integral_constant<unsigned, bits>{}), so that f can pass its block
// size on as a template argument.
template <class F>
decltype(auto) with_block_bits(unsigned bits, F&& f) {
  static_assert(max_block_bits == 8);
  switch (bits) {
    case 0: return f(std::integral_constant<unsigned, 0>{});
    case 1: return f(std::integral_constant<unsigned, 1>{});
    case 2: return f(std::integral_constant<unsigned, 2>{});
    case 3: return f(std::integral_constant<unsigned, 3>{});
    case 4: return f(std::integral_constant<unsigned, 4>{});
    case 5: return f(std::integral_constant<unsigned, 5>{});
    case 6: return f(std::integral_constant<unsigned, 6>{});
    case 7: return f(std::integral_constant<unsigned, 7>{});
    default: return f(std::integral_constant<unsigned, 8>{});
  }
}

}  // namespace velmor::detail
