// Many queries at once. Sorted by x, the entry that a node chooses only moves
// toward the front of its hull, so each node keeps a cursor on its current line
// instead of searching its hull for every query.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "envelope/envelope.hpp"

namespace velmor {

// The lines a ... b - 1 at x. Requires a <= b <= the tree's size.
struct query {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::int64_t x = 0;
};

class sweep {
 public:
  explicit sweep(const tree& tr);

  // out[i] = get(tr, q[i].a, q[i].b, q[i].x) for every i. Requires
  // out.size() == q.size() < 2^32.
  void answer(std::span<const query> q, std::span<std::int64_t> out);

 private:
  struct cursor {
    std::int64_t bound;  // boundary of the current entry: valid while x <= bound
    abc f;               // the current entry's line
    std::uint32_t pos;   // the current entry's index in the node's hull
  };

  // A query with its place in the batch, sorted by x.
  struct item {
    std::uint64_t key;  // (x - smallest x) << 32 | index in the batch
    std::uint32_t a;
    std::uint32_t b;
  };

  void rewind();
  void sort_by_x(std::span<const query> q, std::int64_t base, std::uint64_t spread);
  void walk(std::int64_t base, std::span<std::int64_t> out);

  const tree* tr_;
  std::vector<cursor> cur_;
  std::vector<item> items_;
  std::vector<item> scratch_;
};

}  // namespace velmor
