// The envelope tree: lines, the nodes that keep their lower envelopes, and the
// two operations on them, `build` and `get`.
//
// Lines are grouped into blocks of 2^block_bits consecutive lines. The tree is a
// perfect tree of fan-out B = 2^fan_bits over the blocks (padded to a power of
// B), stored level by level from the root down: node 1 is the root, level h
// (counted from the blocks, level 0, up) starts at node level_start(h), and
// the B children of node level_start(h) + i are the nodes
// level_start(h - 1) + B i ... + B - 1, side by side. Block j is node
// level_start(0) + j. Every node keeps the lower envelope of the lines it
// covers as a hull list. A query takes whole blocks from the tree and scans
// the lines of the at most two blocks it only partly covers.
//
// A built tree is immutable: any number of threads may share one and query it
// at once, each with its own cursors (sweep.hpp).
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "envelope/hull.hpp"
#include "envelope/types.hpp"
#include "parallel/parallel.hpp"

namespace velmor {

// The shape of a tree: its blocks' size and its fan-out, as powers of two.
struct tree_shape {
  unsigned block_bits = 3;
  unsigned fan_bits = 1;
};

inline constexpr unsigned max_block_bits = 8;
// Fan-out 16 is not offered: its code alone (every walk's copy for it) added
// about 100 KiB to the peak of a run on 10^6 random lines, whose shape it
// never is, and the `sweep_shapes` benchmark found fan-out 8 slower than 4 on
// random lines already.
inline constexpr unsigned max_fan_bits = 3;

// The program's two shapes, chosen by build(line, team). Lines whose hulls stay short
// (random lines: a few entries a hull) take the binary tree over blocks of 8,
// scanned under the nodes with hulls: the `sweep_blocks` benchmark (block bits
// 0 to 5) found 3 the fastest on random lines, 1.2 times as fast as none, and
// the `sweep_shapes` benchmark found fan-out 4 over blocks of 16 1.9 times as
// slow there, the walk asking about twice the nodes (fan-out 8 more still). Lines that stand on
// most hulls (velmor-gen's envelope: every line on every hull above it) take
// fan-out 8 over blocks of 16: a third of the binary tree's hull levels, so a
// third of the hulls' memory, and a cursor a level to move instead of three.
// Against fan-out 4 over blocks of 16 there, whole runs side by side (five
// interleaved pairs, `velmor-gen envelope 1000000 10000000 1`, -j 1): 0.83 of
// the time; at 10^7 lines with 10^6 queries a peak of 1,590 MiB against 1,976
// (167 bytes a line against 207).
inline constexpr tree_shape narrow_shape{3, 1};
inline constexpr tree_shape wide_shape{4, 3};
inline constexpr unsigned default_block_bits = narrow_shape.block_bits;
inline constexpr unsigned default_fan_bits = narrow_shape.fan_bits;

// A node covers the lines lo ... hi - 1; its hull is their lower envelope.
// Padding nodes past the last line cover none and have an empty hull.
struct node {
  std::int32_t lo = 0;
  std::int32_t hi = 0;
  hull_view hull;
};

struct tree_builder;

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
  // t()[1] is the root, t()[level_start(0) + j] block j; t()[0] is no node.
  // Empty when there are no lines.
  std::span<const node> t() const noexcept { return t_; }
  std::size_t leaves() const noexcept { return leaves_; }  // a power of B, 0 without lines
  unsigned block_bits() const noexcept { return block_bits_; }
  unsigned fan_bits() const noexcept { return fan_bits_; }
  // The levels with hulls, the blocks' and the root's among them; 0 without
  // lines.
  unsigned levels() const noexcept { return end_.empty() ? 0 : static_cast<unsigned>(end_.size() - 1); }
  // Level h's nodes are [level_start(h), level_end(h)), leaves() >> (h
  // fan_bits()) of them. Requires h < levels().
  std::size_t level_start(unsigned h) const noexcept {
    assert(h + 1 < end_.size());
    return end_[h + 1];
  }
  // Where the nodes of level h and of the levels above it end: t().size() for
  // h = 0, 1 (past node 0) for h = levels(). Requires h <= levels().
  std::size_t level_end(unsigned h) const noexcept {
    assert(h < end_.size());
    return end_[h];
  }
  std::size_t entries() const noexcept { return entries_; }  // of all hulls together
  // Of level h's hulls together. Requires h < levels().
  std::size_t level_entries(unsigned h) const noexcept {
    assert(h < level_entries_.size());
    return level_entries_[h];
  }

  // Every line's value at x fits in 64 bits for |x| <= exact_x() (-1: not even
  // at x = 0), so that 64-bit arithmetic gives exact answers there.
  std::int64_t exact_x() const noexcept { return exact_x_; }

 private:
  friend struct tree_builder;  // build.cpp's steps
  friend tree build(std::vector<abc> line, tree_shape shape, const parallel::team& team);
  friend tree build(std::vector<abc> line, const parallel::team& team);

  std::vector<abc> line_;
  std::vector<node> t_;
  std::vector<hull_level> levels_;  // block level first
  std::vector<std::size_t> end_;    // level_end(h) for h = 0 ... levels()
  std::vector<std::size_t> level_entries_;
  std::size_t leaves_ = 0;
  std::size_t entries_ = 0;
  unsigned block_bits_ = 0;
  unsigned fan_bits_ = 1;
  std::int64_t exact_x_ = 0;
};

// The nodes of the binary tree over n lines in blocks of 2^block_bits (its
// t().size()).
[[nodiscard]] constexpr std::size_t tree_nodes(std::size_t n, unsigned block_bits) noexcept {
  return n == 0 ? 0 : 2 * std::bit_ceil(((n - 1) >> block_bits) + 1);
}

// The nodes of the tree over n lines in `shape` (its t().size()): node 0 and
// every level from the root's one node down to the blocks, padded to a power
// of the fan-out.
[[nodiscard]] constexpr std::size_t tree_nodes(std::size_t n, tree_shape shape) noexcept {
  if (n == 0) return 0;
  const std::size_t blocks = ((n - 1) >> shape.block_bits) + 1;
  std::size_t nodes = 1;
  std::size_t size = 1;
  for (; size < blocks; size <<= shape.fan_bits) nodes += size;
  return nodes + size;
}

// The most nodes the program's tree over n lines can have, of the shape
// build(line, team) may choose: the wide tree has more where its padding
// weighs (over 10^6 lines 299,594 against the binary tree's 262,144), the
// binary tree where the wide one's does not.
[[nodiscard]] constexpr std::size_t program_tree_nodes(std::size_t n) noexcept {
  return std::max(tree_nodes(n, narrow_shape), tree_nodes(n, wide_shape));
}

// The most memory that build adds for a tree of n lines, whatever they are,
// beside the lines it is given: the nodes, and every level's hulls holding
// every line, as an envelope's do. Taken for the binary tree: its levels'
// entries (n a level, on about three times as many levels as the wide tree's)
// outweigh the nodes the wide tree may have beyond its own, so that it bounds
// the program's tree of either shape. For a caller sizing a run before the lines are read.
[[nodiscard]] std::size_t tree_bytes_bound(std::size_t n, unsigned block_bits = default_block_bits) noexcept;

// Builds the envelope tree over `line`, each level's nodes shared among the
// team. No lines give an empty tree; the tree is the same for any team.
// Requires shape.block_bits <= max_block_bits, 1 <= shape.fan_bits <=
// max_fan_bits and line.size() < 2^31.
[[nodiscard]] tree build(std::vector<abc> line, tree_shape shape, const parallel::team& team = parallel::one());

// The binary tree (fan-out 2) over blocks of 2^block_bits lines, whatever the
// lines: for tests and benchmarks that want that shape. The program's tree is
// build(line, team) below.
[[nodiscard]] inline tree build_binary(std::vector<abc> line, unsigned block_bits = default_block_bits,
                                       const parallel::team& team = parallel::one()) {
  return build(std::move(line), tree_shape{block_bits, default_fan_bits}, team);
}

// The program's tree: of wide_shape where the hulls of blocks of
// 2^wide_shape.block_bits lines hold more than half the lines, counted on
// every block (and there is one whole block), else of narrow_shape. The
// same tree as build(line, that shape, team), at no cost of its own: those
// blocks are the binary tree's level 1, built first, and become the wide
// tree's blocks when it is chosen.
[[nodiscard]] tree build(std::vector<abc> line, const parallel::team& team);

// The shape that build(line, team) builds first: the one that up to 1024
// whole blocks of 2^wide_shape.block_bits lines, spread evenly over all the
// lines, would choose (narrow_shape without a whole block). A wrong guess
// costs that build a level made again, never a different tree.
[[nodiscard]] tree_shape guessed_shape(std::span<const abc> line);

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

// The minimum and the line that gives it: `line` the smallest 0-based line
// number (an index into tr.line()) among the lines whose value at x is the
// exact minimum, values compared exactly whatever their width; -1 over no
// lines. `value` as get's (reduced; INF when a >= b).
struct which_min {
  std::int64_t value;
  std::int64_t line;
};

// The same with the value as get_exact's.
struct which_exact {
  wide value;
  std::int64_t line;
};

// As get and get_exact, with the line of the minimum; the same answer for any
// shape of the tree.
[[nodiscard]] which_min get_which(const tree& tr, std::int64_t a, std::int64_t b, std::int64_t x);
[[nodiscard]] which_exact get_exact_which(const tree& tr, std::int64_t a, std::int64_t b, std::int64_t x);

// Greater than every exact minimum: the minimum over no lines, where a caller
// that combines the minima of parts starts (a part without lines is never
// asked). Not INF, which is only what get and get_exact say for a >= b.
inline constexpr wide none = (wide{1} << 126) - 1 + (wide{1} << 126);  // 2^127 - 1

// An exact minimum reduced to 64 bits in two's complement, as get reduces it.
[[nodiscard]] constexpr std::int64_t reduce(wide v) noexcept {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(v));
}

}  // namespace velmor
