// Construction: each block's hull from its lines sorted, each inner node's hull
// by merging its children's line orders, one level at a time from the blocks up.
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
#include "parallel/parallel.hpp"

namespace velmor {
namespace {

// Appends line c, the next in `cmp` order, to the open hull, first dropping the
// entries that c makes redundant: e goes when c is no larger than e's line
// everywhere e was chosen (e.first <= X). If that would empty the hull, c
// becomes the first entry.
void push(hull_level& out, std::span<const abc> line, std::int32_t c) {
  while (out.size() > 0) {
    const entry e = out.back();
    const std::int64_t x =
        detail::boundary(line[static_cast<std::size_t>(e.second)], line[static_cast<std::size_t>(c)]);
    if (e.first > x) {
      out.push(x, c);
      return;
    }
    out.pop();
  }
  out.push(INF, c);
}

// The hull of one block: its lines in `cmp` order, identical lines by falling
// index (as the merge of halves puts the right half's copy first).
void block_hull(hull_level& out, std::span<const abc> line, std::int32_t lo, std::int32_t hi) {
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
  for (std::size_t i = 0; i < count; ++i) push(out, line, order[i]);
}

// The hull of an inner node from its children's: their lines merged in `cmp`
// order, the right child's first among identical lines.
void merge_hull(hull_level& out, std::span<const abc> line, hull_view a, hull_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() || j < b.size()) {
    std::int32_t c = 0;
    if (j == b.size() || (i < a.size() && cmp(line[static_cast<std::size_t>(a[i].second)],
                                              line[static_cast<std::size_t>(b[j].second)]))) {
      c = a[i++].second;
    } else {
      c = b[j++].second;
    }
    push(out, line, c);
  }
}

// |v| as an unsigned number; 2^63 for INT64_MIN.
std::uint64_t magnitude(std::int64_t v) noexcept {
  const auto u = static_cast<std::uint64_t>(v);
  return v < 0 ? 0 - u : u;
}

// The largest X such that |slope * x + intercept| < 2^63 for every line and
// |x| <= X, at most INF; -1 when an intercept is -2^63.
std::int64_t exact_range(std::span<const abc> line) noexcept {
  std::uint64_t slope = 0;
  std::uint64_t intercept = 0;
  for (const abc f : line) {
    slope = std::max(slope, magnitude(f.slope));
    intercept = std::max(intercept, magnitude(f.intercept));
  }
  constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (intercept > limit) return -1;
  if (slope == 0) return INF;
  return static_cast<std::int64_t>(std::min<std::uint64_t>((limit - intercept) / slope, INF));
}

// A run of a level's nodes pays for its thread from this many lines on. The
// `build_threads` benchmark (random lines): 2^16 lines built in 3.6 ms on one
// thread, 3.2 on eight (four runs), 4.4 on two (two runs); 2^18 in 18.4,
// 9.2 and 18.5 ms; 2^14 lines and fewer stay on one thread.
constexpr std::size_t build_grain = std::size_t{1} << 14;

// Builds the hulls of one level's nodes, [first, 2 first): in runs of
// consecutive nodes on the team, side by side, each run into storage of its
// own. room(v) bounds node v's hull from above before it is built (its lines'
// count for a block, its children's hulls together above), so that a run
// asks for the entries its input can make and a sentinel a node, not for
// every line of the run: on random lines a hull holds a few entries. Returns
// the entries made.
template <class Room, class MakeHull>
std::size_t build_level(std::vector<node>& t, std::vector<hull_level>& levels, std::size_t first, std::size_t n,
                        const parallel::team& team, Room room, MakeHull make_hull) {
  assert(first > 0 && 2 * first <= t.size());
  const std::size_t runs = std::min(parallel::parts_for(n, build_grain, team.size()), first);
  const std::size_t start = levels.size();
  for (std::size_t r = 0; r < runs; ++r) {
    const parallel::items nodes = parallel::part(first, runs, r);  // counted from `first`
    std::size_t entries = 0;
    for (std::size_t v = first + nodes.from; v < first + nodes.to; ++v) entries += room(v);
    levels.emplace_back(entries, nodes.size());
  }
  std::vector<std::size_t> entries(runs);
  // Nothing in a run allocates: the storage is reserved above.
  team.for_parts(first, runs, [&](parallel::items nodes, std::size_t r) {
    hull_level& out = levels[start + r];
    for (std::size_t v = first + nodes.from; v < first + nodes.to; ++v) {
      out.open();
      make_hull(out, t[v]);
      t[v].hull = out.close();
      entries[r] += t[v].hull.size();
    }
  });
  std::size_t sum = 0;
  for (const std::size_t e : entries) sum += e;
  return sum;
}

}  // namespace

std::size_t tree_bytes_bound(std::size_t n, unsigned block_bits) noexcept {
  const std::size_t nodes = tree_nodes(n, block_bits);
  // Levels from the blocks to the root; each holds at most n entries, and a
  // sentinel a node, in at most a run a node's worth of allocations.
  const std::size_t levels = nodes == 0 ? 0 : static_cast<std::size_t>(std::bit_width(nodes / 2));
  constexpr std::size_t per_allocation = 64;  // the allocator's header and rounding, at most
  return nodes * sizeof(node) + (levels * n + nodes) * sizeof(entry) + (levels + nodes) * per_allocation;
}

tree build(std::vector<abc> line, unsigned block_bits, const parallel::team& team) {
  assert(block_bits <= max_block_bits);
  assert(line.size() < (std::size_t{1} << 31));
  tree tr;
  tr.line_ = std::move(line);
  tr.block_bits_ = block_bits;
  const std::size_t n = tr.line_.size();
  tr.exact_x_ = exact_range(tr.line_);
  if (n == 0) return tr;

  const std::size_t blocks = ((n - 1) >> block_bits) + 1;
  tr.leaves_ = std::bit_ceil(blocks);
  tr.t_.resize(2 * tr.leaves_);
  const std::span<const abc> lines(tr.line_);
  std::vector<node>& t = tr.t_;

  // The blocks: node leaves + j holds the lines of block j, if any.
  const std::size_t block = std::size_t{1} << block_bits;
  const auto block_room = [&](std::size_t v) {
    const std::size_t j = v - tr.leaves_;
    return std::min(n, (j + 1) * block) - std::min(n, j * block);
  };
  tr.entries_ = build_level(t, tr.levels_, tr.leaves_, n, team, block_room, [&](hull_level& out, node& nd) {
    const auto j = static_cast<std::size_t>(&nd - t.data()) - tr.leaves_;
    nd.lo = static_cast<std::int32_t>(std::min(n, j * block));
    nd.hi = static_cast<std::int32_t>(std::min(n, (j + 1) * block));
    if (nd.lo < nd.hi) block_hull(out, lines, nd.lo, nd.hi);
  });
  // Each level above from the one below it.
  for (std::size_t first = tr.leaves_ / 2; first >= 1; first /= 2) {
    const auto merged_room = [&](std::size_t v) { return t[2 * v].hull.size() + t[2 * v + 1].hull.size(); };
    tr.entries_ += build_level(t, tr.levels_, first, n, team, merged_room, [&](hull_level& out, node& nd) {
      const auto v = static_cast<std::size_t>(&nd - t.data());
      nd.lo = t[2 * v].lo;
      nd.hi = t[2 * v + 1].hi;
      merge_hull(out, lines, t[2 * v].hull, t[2 * v + 1].hull);
    });
  }
  return tr;
}

}  // namespace velmor
