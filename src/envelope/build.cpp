// Construction: block hulls from sorted lines, then every inner node's hull by
// merging its children's line orders, one level at a time from the blocks up.
#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "envelope/boundary.hpp"
#include "envelope/envelope.hpp"

namespace velmor {
namespace {

// Appends line c, the next in `cmp` order, to the hull R that is being built,
// first dropping the entries that c makes redundant: e goes when c is no larger
// than e's line everywhere e was chosen (e.first <= X). If that would empty R,
// c becomes the first entry.
void push(std::vector<entry>& out, std::size_t start, std::span<const abc> line, std::int32_t c) {
  while (out.size() > start) {
    const std::int64_t x = detail::boundary(line[static_cast<std::size_t>(out.back().second)],
                                            line[static_cast<std::size_t>(c)]);
    if (out.back().first > x) {
      out.push_back({x, c});
      return;
    }
    out.pop_back();
  }
  out.push_back({INF, c});
}

// The hull of one block: its lines in `cmp` order, identical lines by falling
// index (as the merge of halves puts the right half's copy first).
void block_hull(std::vector<entry>& out, std::span<const abc> line, std::int32_t lo, std::int32_t hi) {
  std::int32_t order[std::size_t{1} << max_block_bits];
  const auto count = static_cast<std::size_t>(hi - lo);
  for (std::size_t i = 0; i < count; ++i) order[i] = lo + static_cast<std::int32_t>(i);
  auto before = [line](std::int32_t i, std::int32_t j) {
    const abc a = line[static_cast<std::size_t>(i)];
    const abc b = line[static_cast<std::size_t>(j)];
    return cmp(a, b) || (!cmp(b, a) && i > j);
  };
  // Blocks are small: insertion sort.
  for (std::size_t i = 1; i < count; ++i) {
    const std::int32_t v = order[i];
    std::size_t j = i;
    for (; j > 0 && before(v, order[j - 1]); --j) order[j] = order[j - 1];
    order[j] = v;
  }
  const std::size_t start = out.size();
  for (std::size_t i = 0; i < count; ++i) push(out, start, line, order[i]);
}

// The hull of an inner node from its children's: their lines merged in `cmp`
// order, the right child's first among identical lines.
void merge_hull(std::vector<entry>& out, std::span<const abc> line, std::span<const entry> a,
                std::span<const entry> b) {
  const std::size_t start = out.size();
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() || j < b.size()) {
    std::int32_t c = 0;
    if (j == b.size() ||
        (i < a.size() && cmp(line[static_cast<std::size_t>(a[i].second)], line[static_cast<std::size_t>(b[j].second)]))) {
      c = a[i++].second;
    } else {
      c = b[j++].second;
    }
    push(out, start, line, c);
  }
}

}  // namespace

tree build(std::vector<abc> line, unsigned block_bits) {
  assert(block_bits <= max_block_bits);
  assert(line.size() < (std::size_t{1} << 31));
  tree tr;
  tr.line = std::move(line);
  tr.block_bits = block_bits;
  const std::size_t n = tr.line.size();
  tr.n = n;
  if (n == 0) return tr;

  const std::size_t blocks = ((n - 1) >> block_bits) + 1;
  tr.line.resize(blocks << block_bits);  // whole blocks can be scanned
  tr.leaves = std::bit_ceil(blocks);
  tr.t.resize(2 * tr.leaves);
  const std::span<const abc> lines(tr.line);

  // Each level's hulls go straight into its storage, each followed by an entry
  // of boundary INT64_MIN, outside its span, which no x reaches: a cursor
  // moving toward the end stops there. Every line stands in at most one hull
  // of a level, so n entries and a sentinel a node never reallocate; the pages
  // that stay unused are never touched.
  std::vector<std::size_t> offset(tr.leaves + 1);
  auto start_level = [&](std::size_t count) -> std::vector<entry>& {
    std::vector<entry>& out = tr.storage.emplace_back();
    out.reserve(n + count);
    return out;
  };
  auto end_node = [&](std::vector<entry>& out) { out.push_back({std::numeric_limits<std::int64_t>::min(), -1}); };
  auto end_level = [&](const std::vector<entry>& out, std::size_t first_node, std::size_t count) {
    offset[count] = out.size();
    for (std::size_t i = 0; i < count; ++i) {
      tr.t[first_node + i].hull = std::span<const entry>(out).subspan(offset[i], offset[i + 1] - offset[i] - 1);
    }
  };

  {
    std::vector<entry>& out = start_level(tr.leaves);
    for (std::size_t j = 0; j < tr.leaves; ++j) {
      node& nd = tr.t[tr.leaves + j];
      nd.lo = static_cast<std::int32_t>(std::min(n, j << block_bits));
      nd.hi = static_cast<std::int32_t>(std::min(n, (j + 1) << block_bits));
      offset[j] = out.size();
      if (nd.lo < nd.hi) block_hull(out, lines, nd.lo, nd.hi);
      end_node(out);
    }
    end_level(out, tr.leaves, tr.leaves);
  }
  for (std::size_t first = tr.leaves / 2; first >= 1; first /= 2) {
    std::vector<entry>& out = start_level(first);
    for (std::size_t i = 0; i < first; ++i) {
      const std::size_t v = first + i;
      node& nd = tr.t[v];
      nd.lo = tr.t[2 * v].lo;
      nd.hi = tr.t[2 * v + 1].hi;
      offset[i] = out.size();
      merge_hull(out, lines, tr.t[2 * v].hull, tr.t[2 * v + 1].hull);
      end_node(out);
    }
    end_level(out, first, first);
  }
  return tr;
}

}  // namespace velmor
