// The envelope tree: lines, the nodes that keep their lower envelopes, and the
// two operations on them, `build` and `get`.
//
// Lines are grouped into blocks of 2^block_bits consecutive lines. The tree is a
// perfect binary tree over the blocks (padded to a power of two): node 1 is the
// root, node v has the children 2v and 2v + 1, and block j is node leaves + j.
// Every node keeps the lower envelope of the lines it covers as a hull list.
// A query takes whole blocks from the tree and scans the lines of the at most
// two blocks it only partly covers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmor {

// Boundary of every hull's first entry, and the answer over no lines.
inline constexpr std::int64_t INF = 1'000'000'000'000'000'000;

// One line, x -> slope * x + intercept.
struct abc {
  std::int64_t slope = 0;
  std::int64_t intercept = 0;
};

// The order in which lines are merged: by slope, then by intercept.
constexpr bool cmp(abc a, abc b) noexcept {
  return a.slope < b.slope || (a.slope == b.slope && a.intercept < b.intercept);
}

// The line's value at x, in two's-complement arithmetic that wraps on overflow.
// Exact whenever the true value fits in 64 bits.
constexpr std::int64_t value(abc f, std::int64_t x) noexcept {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(f.slope) * static_cast<std::uint64_t>(x) +
                                   static_cast<std::uint64_t>(f.intercept));
}

// A hull entry: `second` is the line chosen for every x from just above the next
// entry's boundary up to `first`.
struct entry {
  std::int64_t first;
  std::int32_t second;

  friend bool operator==(const entry&, const entry&) = default;
};

// A node covers the lines lo ... hi - 1. Its hull is ordered by `cmp`, starts with
// boundary INF and has strictly decreasing boundaries; it is empty only for the
// padding nodes past the last line.
struct node {
  std::int32_t lo = 0;
  std::int32_t hi = 0;
  std::span<const entry> hull;
};

class tree {
 public:
  tree() = default;
  tree(const tree&) = delete;  // nodes point into this tree's storage
  tree& operator=(const tree&) = delete;
  tree(tree&&) noexcept = default;
  tree& operator=(tree&&) noexcept = default;
  ~tree() = default;

  // The lines in input order, then zero lines up to a whole number of blocks.
  std::vector<abc> line;
  // t[1] is the root, t[leaves + j] block j. Empty when there are no lines.
  std::vector<node> t;
  std::size_t n = 0;        // number of lines
  std::size_t leaves = 0;   // number of block slots, a power of two (0 without lines)
  unsigned block_bits = 0;  // a block holds 2^block_bits lines

  std::size_t size() const noexcept { return n; }

  // The hulls, one packed array per level (block level first), each hull
  // followed by an entry of boundary INT64_MIN.
  std::vector<std::vector<entry>> storage;
};

// Block size used by the program; measured best on the bench workloads.
inline constexpr unsigned default_block_bits = 3;
inline constexpr unsigned max_block_bits = 8;

// Builds the envelope tree over `line`. No lines give an empty tree.
// Requires block_bits <= max_block_bits and line.size() < 2^31.
tree build(std::vector<abc> line, unsigned block_bits = default_block_bits);

// The smallest value at x among the lines a ... b - 1, or INF when a >= b.
// Requires 0 <= a, b <= tr.size() and -INF < x <= INF (the hulls' boundaries
// are clamped to that range).
std::int64_t get(const tree& tr, std::int64_t a, std::int64_t b, std::int64_t x);

}  // namespace velmor
