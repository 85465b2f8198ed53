// Construction: each block's hull from its lines sorted, each inner node's hull
// by merging its children's line orders, one level at a time from the blocks up.
#include <algorithm>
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

// Appends line c, the next in the order (`cmp`, then number), to the open
// hull, first dropping the entries that c makes redundant: e goes when c
// comes before e's line in the order (value, number) everywhere e was chosen
// (e.first <= X). If that would empty the hull, c becomes the first entry.
// Where one line comes before another is a half-line of x, so each line keeps
// one stretch and the hull is the envelope under that order: a line of the
// smallest value at x, and among several the one of the smallest number.
void push(hull_level& out, std::span<const abc> line, std::int32_t c) {
  while (out.size() > 0) {
    const entry e = out.back();
    const std::int64_t x =
        detail::boundary(line[static_cast<std::size_t>(e.second)], e.second, line[static_cast<std::size_t>(c)], c);
    if (e.first > x) {
      out.push(x, c);
      return;
    }
    out.pop();
  }
  out.push(INF, c);
}

// The hull of one block: its lines in `cmp` order, identical lines by rising
// number (as the merge of children puts the earlier child's copy first).
void block_hull(hull_level& out, std::span<const abc> line, std::int32_t lo, std::int32_t hi) {
  std::int32_t order[std::size_t{1} << max_block_bits];
  const auto count = static_cast<std::size_t>(hi - lo);
  for (std::size_t i = 0; i < count; ++i) order[i] = lo + static_cast<std::int32_t>(i);
  auto before = [line](std::int32_t i, std::int32_t j) {
    const abc a = line[static_cast<std::size_t>(i)];
    const abc b = line[static_cast<std::size_t>(j)];
    return cmp(a, b) || (!cmp(b, a) && i < j);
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
// order, an earlier child's first among identical lines (its numbers are the
// smaller), so that the lines come in the order block_hull pushes them. A
// line a child dropped comes after another there everywhere in the order
// (value, number), the same order at every node, so it is not needed above.
// The children are few (at most 2^max_fan_bits): each line is taken from the
// heads by comparing them all.
void merge_hull(hull_level& out, std::span<const abc> line, std::span<const node> child) {
  constexpr std::size_t most = std::size_t{1} << max_fan_bits;
  assert(child.size() >= 2 && child.size() <= most);
  std::size_t at[most] = {};
  for (;;) {
    std::size_t best = child.size();
    abc head{};
    for (std::size_t c = 0; c < child.size(); ++c) {
      if (at[c] == child[c].hull.size()) continue;
      const abc f = line[static_cast<std::size_t>(child[c].hull[at[c]].second)];
      if (best == child.size() || cmp(f, head)) {
        best = c;
        head = f;
      }
    }
    if (best == child.size()) return;
    push(out, line, child[best].hull[at[best]++].second);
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

// Builds the hulls of one level's nodes, [first, first + count): in runs of
// consecutive nodes on the team, side by side, each run into storage of its
// own. room(v) bounds node v's hull from above before it is built (its lines'
// count for a block, its children's hulls together above), so that a run
// asks for the entries its input can make and a sentinel a node, not for
// every line of the run: on random lines a hull holds a few entries. Returns
// the entries made.
template <class Room, class MakeHull>
std::size_t build_level(std::vector<node>& t, std::vector<hull_level>& levels, std::size_t first, std::size_t count,
                        std::size_t n, const parallel::team& team, Room room, MakeHull make_hull) {
  assert(first > 0 && count > 0 && first + count <= t.size());
  const std::size_t runs = std::min(parallel::parts_for(n, build_grain, team.size()), count);
  const std::size_t start = levels.size();
  for (std::size_t r = 0; r < runs; ++r) {
    const parallel::items nodes = parallel::part(count, runs, r);  // counted from `first`
    std::size_t entries = 0;
    for (std::size_t v = first + nodes.from; v < first + nodes.to; ++v) entries += room(v);
    levels.emplace_back(entries, nodes.size());
  }
  std::vector<std::size_t> entries(runs);
  // Nothing in a run allocates: the storage is reserved above.
  team.for_parts(count, runs, [&](parallel::items nodes, std::size_t r) {
    hull_level& out = levels[start + r];
    for (std::size_t v = first + nodes.from; v < first + nodes.to; ++v) {
      out.open();
      make_hull(out, v);
      t[v].hull = out.close();
      entries[r] += t[v].hull.size();
    }
  });
  std::size_t sum = 0;
  for (const std::size_t e : entries) sum += e;
  return sum;
}

// The blocks whose hulls the guess of the program's shape counts, at most:
// about 1 ms of one thread.
constexpr std::size_t sampled_blocks = 1024;

// Whether the hulls of these blocks of 2^wide_shape.block_bits lines, holding
// `lines` lines in all, hold more than half of them: the program's tree is
// then the wide one.
bool wide_enough(std::size_t entries, std::size_t lines) noexcept { return 2 * entries > lines; }

}  // namespace

// Up to sampled_blocks whole blocks of 16 lines, spread evenly over the
// lines: the tree is first built in the shape they say, and only a wrong
// guess costs a level built again.
tree_shape guessed_shape(std::span<const abc> line) {
  const std::size_t block = std::size_t{1} << wide_shape.block_bits;
  const std::size_t blocks = line.size() / block;  // whole blocks only
  if (blocks == 0) return narrow_shape;
  const std::size_t samples = std::min(blocks, sampled_blocks);
  hull_level out(block, 1);
  std::size_t entries = 0;
  for (std::size_t k = 0; k < samples; ++k) {
    const std::size_t j = k * blocks / samples;
    out.open();
    block_hull(out, line, static_cast<std::int32_t>(j * block), static_cast<std::int32_t>((j + 1) * block));
    entries += out.size();
    // Emptied, so that the next block's hull starts where this one did.
    while (out.size() > 0) out.pop();
  }
  return wide_enough(entries, samples * block) ? wide_shape : narrow_shape;
}

std::size_t tree_bytes_bound(std::size_t n, unsigned block_bits) noexcept {
  const std::size_t nodes = tree_nodes(n, block_bits);
  // Levels from the blocks to the root; each holds at most n entries, and a
  // sentinel a node, in at most a run a node's worth of allocations.
  const std::size_t levels = nodes == 0 ? 0 : static_cast<std::size_t>(std::bit_width(nodes / 2));
  constexpr std::size_t per_allocation = 64;  // the allocator's header and rounding, at most
  return nodes * sizeof(node) + (levels * n + nodes) * sizeof(entry) + (levels + nodes) * per_allocation;
}

// The steps of construction, with the tree's insides: its layout for a
// shape, the blocks' hulls, each level above from the one below, and the
// binary tree's lowest levels made the wide tree's blocks.
struct tree_builder {
  // tr's levels and nodes for its lines, n > 0, in `shape`: the levels from
  // the root (node 1) down, each B times the size of the one above it, down
  // to the blocks, leaves of them. end_ is filled in that order (1, then each
  // level's end), then turned around; the nodes are made empty.
  static void lay_out(tree& tr, tree_shape shape) {
    assert(shape.block_bits <= max_block_bits);
    assert(shape.fan_bits >= 1 && shape.fan_bits <= max_fan_bits);
    const std::size_t n = tr.line_.size();
    assert(n > 0);
    tr.block_bits_ = shape.block_bits;
    tr.fan_bits_ = shape.fan_bits;
    const std::size_t blocks = ((n - 1) >> shape.block_bits) + 1;
    tr.leaves_ = 1;
    while (tr.leaves_ < blocks) tr.leaves_ <<= shape.fan_bits;
    tr.end_.clear();
    tr.level_entries_.clear();
    tr.end_.push_back(1);
    for (std::size_t size = 1;; size <<= shape.fan_bits) {
      tr.end_.push_back(tr.end_.back() + size);
      if (size == tr.leaves_) break;
    }
    std::reverse(tr.end_.begin(), tr.end_.end());
    tr.t_.assign(tr.end_[0], node{});
  }

  // The blocks: node level_start(0) + j holds the lines of block j, if any.
  // Returns the entries of their hulls.
  static std::size_t build_blocks(tree& tr, const parallel::team& team) {
    const std::size_t n = tr.line_.size();
    const std::span<const abc> lines(tr.line_);
    std::vector<node>& t = tr.t_;
    const std::size_t block = std::size_t{1} << tr.block_bits_;
    const std::size_t first_block = tr.level_start(0);
    const auto block_room = [&](std::size_t v) {
      const std::size_t j = v - first_block;
      return std::min(n, (j + 1) * block) - std::min(n, j * block);
    };
    return tr.level_entries_.emplace_back(
        build_level(t, tr.levels_, first_block, tr.leaves_, n, team, block_room, [&](hull_level& out, std::size_t v) {
          const std::size_t j = v - first_block;
          node& nd = t[v];
          nd.lo = static_cast<std::int32_t>(std::min(n, j * block));
          nd.hi = static_cast<std::int32_t>(std::min(n, (j + 1) * block));
          if (nd.lo < nd.hi) block_hull(out, lines, nd.lo, nd.hi);
        }));
  }

  // Level h from the one below it, 0 < h < levels(): node first + i from the
  // children below + B i, ..., B of them. Returns the entries of its hulls.
  static std::size_t build_above(tree& tr, unsigned h, const parallel::team& team) {
    const std::span<const abc> lines(tr.line_);
    std::vector<node>& t = tr.t_;
    const std::size_t b = std::size_t{1} << tr.fan_bits_;
    const std::size_t first = tr.level_start(h);
    const std::size_t below = tr.level_start(h - 1);
    const auto children = [&](std::size_t v) { return std::span<const node>(t).subspan(below + (v - first) * b, b); };
    const auto merged_room = [&](std::size_t v) {
      std::size_t sum = 0;
      for (const node& c : children(v)) sum += c.hull.size();
      return sum;
    };
    assert(tr.level_entries_.size() == h);
    return tr.level_entries_.emplace_back(build_level(t, tr.levels_, first, tr.level_end(h) - first, tr.line_.size(),
                                                      team, merged_room, [&](hull_level& out, std::size_t v) {
                                                        const std::span<const node> child = children(v);
                                                        t[v].lo = child.front().lo;
                                                        t[v].hi = child.back().hi;
                                                        merge_hull(out, lines, child);
                                                      }));
  }

  // tr, the binary tree over blocks of 8 with its two lowest levels built (the
  // blocks' hulls in the first `block_runs` of its levels' storage), made the
  // wide tree with its blocks built: the binary tree's level 1 are the blocks
  // of 16 lines, the same hulls as they would be built alone (a block's lines
  // sorted put the copies of a line in the order the merge of halves does,
  // by rising number, and the last line of either order, the one entry that
  // may be chosen nowhere, is on its child's hull). The blocks
  // of 8 are let go; the wide tree's blocks past the binary tree's level 1
  // are padding.
  static void widen(tree& tr, std::size_t block_runs, std::size_t entries) {
    static_assert(wide_shape.block_bits == narrow_shape.block_bits + narrow_shape.fan_bits &&
                  narrow_shape.fan_bits == 1);
    assert(tr.block_bits_ == narrow_shape.block_bits && tr.fan_bits_ == narrow_shape.fan_bits && tr.levels() >= 2);
    const std::size_t from = tr.level_start(1);
    const std::size_t count = tr.level_end(1) - from;
    const std::vector<node> narrow = std::move(tr.t_);
    lay_out(tr, wide_shape);
    assert(count <= tr.leaves_);  // bit_ceil(blocks of 8) / 2 <= bit_ceil(blocks of 16)
    const std::size_t first = tr.level_start(0);
    std::copy_n(narrow.begin() + static_cast<std::ptrdiff_t>(from), count,
                tr.t_.begin() + static_cast<std::ptrdiff_t>(first));
    tr.levels_.erase(tr.levels_.begin(), tr.levels_.begin() + static_cast<std::ptrdiff_t>(block_runs));
    const std::size_t padding = tr.leaves_ - count;
    if (padding > 0) {
      hull_level& out = tr.levels_.emplace_back(0, padding);
      const auto n = static_cast<std::int32_t>(tr.line_.size());
      for (std::size_t v = first + count; v < first + tr.leaves_; ++v) {
        out.open();
        tr.t_[v] = {n, n, out.close()};
      }
    }
    tr.entries_ = entries;
    tr.level_entries_.assign(1, entries);  // the binary tree's level 1, now the blocks
  }
};

tree build(std::vector<abc> line, const parallel::team& team) {
  assert(line.size() < (std::size_t{1} << 31));
  tree tr;
  tr.line_ = std::move(line);
  tr.exact_x_ = exact_range(tr.line_);
  const std::size_t n = tr.line_.size();
  tr.block_bits_ = narrow_shape.block_bits;
  tr.fan_bits_ = narrow_shape.fan_bits;
  if (n == 0) return tr;
  // The choice is every block's: the blocks of 16 lines are the wide tree's
  // blocks and the binary tree's level 1, built in the shape a sample
  // guesses. A wrong guess costs a level: the binary tree's blocks made the
  // wide tree's, or the wide tree's blocks built again as the binary tree.
  const bool whole_block = n >= (std::size_t{1} << wide_shape.block_bits);
  unsigned h = 1;
  if (guessed_shape(tr.line_).fan_bits == wide_shape.fan_bits) {
    tree_builder::lay_out(tr, wide_shape);
    tr.entries_ = tree_builder::build_blocks(tr, team);
    if (wide_enough(tr.entries_, n)) {
      for (; h < tr.levels(); ++h) tr.entries_ += tree_builder::build_above(tr, h, team);
      return tr;
    }
    tr.levels_.clear();
  }
  tree_builder::lay_out(tr, narrow_shape);
  tr.entries_ = tree_builder::build_blocks(tr, team);
  if (tr.levels() > 1) {
    const std::size_t block_runs = tr.levels_.size();
    const std::size_t entries = tree_builder::build_above(tr, 1, team);
    h = 2;
    if (whole_block && wide_enough(entries, n)) {
      tree_builder::widen(tr, block_runs, entries);
      h = 1;
    } else {
      tr.entries_ += entries;
    }
  }
  for (; h < tr.levels(); ++h) tr.entries_ += tree_builder::build_above(tr, h, team);
  return tr;
}

tree build(std::vector<abc> line, tree_shape shape, const parallel::team& team) {
  assert(shape.block_bits <= max_block_bits);
  assert(shape.fan_bits >= 1 && shape.fan_bits <= max_fan_bits);
  assert(line.size() < (std::size_t{1} << 31));
  tree tr;
  tr.line_ = std::move(line);
  tr.block_bits_ = shape.block_bits;
  tr.fan_bits_ = shape.fan_bits;
  tr.exact_x_ = exact_range(tr.line_);
  if (tr.line_.empty()) return tr;
  tree_builder::lay_out(tr, shape);
  tr.entries_ = tree_builder::build_blocks(tr, team);
  for (unsigned h = 1; h < tr.levels(); ++h) tr.entries_ += tree_builder::build_above(tr, h, team);
  return tr;
}

}  // namespace velmor
