// The envelope tree: lines, the nodes that keep their lower envelopes, and the
// two operations on them, `build` and `get`.
//
// Lines are grouped into blocks of 2^block_bits consecutive lines. The tree is a
// perfect binary tree over the blocks (padded to a power of two): node 1 is the
// root, node v has the children 2v and 2v + 1, and block j is node leaves + j.
// Every node keeps the lower envelope of the lines it covers as a hull list.
// A query takes whole blocks from the tree and scans the lines of the at most
// two blocks it only partly covers.
//
// A built tree is immutable: any number of threads may share one and query it
// at once, each with its own cursors (sweep.hpp).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "envelope/hull.hpp"
#include "envelope/types.hpp"
#include "parallel/parallel.hpp"

namespace velmor {

// A node covers the lines lo ... hi - 1; its hull is their lower envelope.
// Padding nodes past the last line cover none and have an empty hull.
struct node {
  std::int32_t lo = 0;
  std::int32_t hi = 0;
  hull_view hull;
};

class tree {
 public:
  tree() = default;
  tree(const tree&) = delete;  // the nodes' hulls point into this tree's storage
  tree& operator=(const tree&) = delete;
  tree(tree&&) noexcept = default;
  tree& operator=(tree&&) noexcept = default;
  ~tree() = default;

  std::size_t size() const noexcept { return line_.size(); }    // number of lines
  std::span<const abc> line() const noexcept { return line_; }  // in input order
  // t()[1] is the root, t()[leaves() + j] block j. Empty when there are no lines.
  std::span<const node> t() const noexcept { return t_; }
  std::size_t leaves() const noexcept { return leaves_; }  // a power of two, 0 without lines
  unsigned block_bits() const noexcept { return block_bits_; }
  std::size_t entries() const noexcept { return entries_; }  // of all hulls together

  // Every line's value at x fits in 64 bits for |x| <= exact_x() (-1: not even
  // at x = 0), so that 64-bit arithmetic gives exact answers there.
  std::int64_t exact_x() const noexcept { return exact_x_; }

 private:
  friend tree build(std::vector<abc> line, unsigned block_bits, const parallel::team& team);

  std::vector<abc> line_;
  std::vector<node> t_;
  std::vector<hull_level> levels_;  // block level first
  std::size_t leaves_ = 0;
  std::size_t entries_ = 0;
  unsigned block_bits_ = 0;
  std::int64_t exact_x_ = 0;
};

// Block size used by the program: blocks of 8 lines, scanned, under the
// nodes with hulls. The `sweep_blocks` benchmark (block bits 0 to 5) found 3
// the fastest on random lines, 1.2 times as fast as none (2.1 times on the
// envelope's), and 4 only 4% faster on the envelope's, where it is 15% slower
// on random lines.
inline constexpr unsigned default_block_bits = 3;
inline constexpr unsigned max_block_bits = 8;

// The nodes of the tree over n lines in blocks of 2^block_bits: its t().size().
[[nodiscard]] constexpr std::size_t tree_nodes(std::size_t n, unsigned block_bits) noexcept {
  return n == 0 ? 0 : 2 * std::bit_ceil(((n - 1) >> block_bits) + 1);
}

// The most memory that build adds for a tree of n lines, whatever they are,
// beside the lines it is given: the nodes, and every level's hulls holding
// every line, as an envelope's do. For a caller sizing a run before the lines
// are read.
[[nodiscard]] std::size_t tree_bytes_bound(std::size_t n, unsigned block_bits = default_block_bits) noexcept;

// Builds the envelope tree over `line`, each level's nodes shared among the
// team. No lines give an empty tree; the tree is the same for any team.
// Requires block_bits <= max_block_bits and line.size() < 2^31.
[[nodiscard]] tree build(std::vector<abc> line, unsigned block_bits = default_block_bits,
                         const parallel::team& team = parallel::one());

// The smallest value at x among the lines a ... b - 1, exact, or INF when
// a >= b. A minimum outside the 64-bit range is returned reduced to 64 bits in
// two's complement. Requires 0 <= a, b <= tr.size() and -INF < x <= INF (the
// hulls' boundaries are clamped to that range).
[[nodiscard]] std::int64_t get(const tree& tr, std::int64_t a, std::int64_t b, std::int64_t x);

// A value in 128 bits: any line's value at any x of a query, exactly.
__extension__ using wide = __int128;

// As get, but the minimum exact, not reduced: for a caller that combines the
// minima of parts of a range before it reduces. INF when a >= b.
[[nodiscard]] wide get_exact(const tree& tr, std::int64_t a, std::int64_t b, std::int64_t x);

// Greater than every exact minimum: the minimum over no lines, where a caller
// that combines the minima of parts starts (a part without lines is never
// asked). Not INF, which is only what get and get_exact say for a >= b.
inline constexpr wide none = (wide{1} << 126) - 1 + (wide{1} << 126);  // 2^127 - 1

// An exact minimum reduced to 64 bits in two's complement, as get reduces it.
[[nodiscard]] constexpr std::int64_t reduce(wide v) noexcept {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(v));
}

}  // namespace velmor
