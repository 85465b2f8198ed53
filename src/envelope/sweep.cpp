#include "envelope/sweep.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <span>
#include <utility>

#include "envelope/range.hpp"

namespace velmor {

sweep::sweep(const tree& tr, sweep_options options)
    : tr_(&tr), options_(options), cur_(tr.t().size() >> options.scanned_levels), at_(cur_.size()) {
  // Every cursor starts on entry 0. A node without lines never moves: its
  // cursor holds the line 0 * x + INT64_MAX, none<V> of the 64-bit walk (the
  // 128-bit walk does not ask such a node's cursor).
  for (std::size_t v = 1; v < cur_.size(); ++v) {
    const hull_view hull = tr.t()[v].hull;
    if (hull.empty()) {
      cur_[v] = {std::numeric_limits<std::int64_t>::max(),
                 std::numeric_limits<std::int64_t>::min(),
                 {0, std::numeric_limits<std::int64_t>::max()}};
      continue;
    }
    cur_[v] = {hull[0].first, hull.next_bound(0), tr.line()[static_cast<std::size_t>(hull[0].second)]};
  }
}

void sweep::reserve(std::size_t batch) {
  order_.keys.reserve(batch);
  order_.scratch.reserve(batch);
}

namespace {

// One query's minimum, reduced to 64 bits or exact as Out asks.
template <class Out>
Out get_as(const tree& tr, const query& q) {
  if constexpr (sizeof(Out) > sizeof(std::int64_t)) {
    return get_exact(tr, q.a, q.b, q.x);
  } else {
    return get(tr, q.a, q.b, q.x);
  }
}

// The batch answered one by one, on the team, when the sweeps cannot take it.
template <class Out>
void answer_each(const tree& tr, std::span<const query> q, std::span<Out> out, const parallel::team& team) {
  // A part pays for its thread from this many queries on: one query searches
  // a hull on every level, about as much as a sweep's walk of several.
  constexpr std::size_t grain = 1024;
  const std::size_t parts = parallel::parts_for(q.size(), grain, team.size());
  team.for_each(parts, [&](std::size_t t) {
    for (std::size_t i = parallel::part_begin(q.size(), parts, t); i < parallel::part_begin(q.size(), parts, t + 1);
         ++i)
      out[i] = get_as<Out>(tr, q[i]);
  });
}

// Whether the batch needs a walk: false when it is answered already (no
// lines, no queries, or x too widely spread for the keys).
template <class Out>
bool ordered(const tree& tr, std::span<const query> q, std::span<Out> out, batch_order& order,
             const parallel::team& team) {
  assert(out.size() == q.size());
  if (tr.size() == 0) {
    std::fill(out.begin(), out.end(), INF);
    return false;
  }
  if (q.empty()) return false;
  if (!order_by_x(q, order, team)) {
    answer_each(tr, q, out, team);
    return false;
  }
  assert(-INF < order.lo && order.hi <= INF);
  return true;
}

}  // namespace

void sweep::answer(std::span<const query> q, std::span<std::int64_t> out, std::atomic<std::uint64_t>* answered) {
  answer_as(q, out, answered);
}

void sweep::answer_exact(std::span<const query> q, std::span<wide> out) { answer_as(q, out, nullptr); }

template <class Out>
void sweep::answer_as(std::span<const query> q, std::span<Out> out, std::atomic<std::uint64_t>* answered) {
  if (!ordered(*tr_, q, out, order_, parallel::one())) {
    if (answered != nullptr) answered->fetch_add(q.size(), std::memory_order_relaxed);
    return;
  }
  // Down x after up: the cursors start where the last batch left them, not
  // at the far end (`sweep_tricks`, alternate 1 against 0: 0.74 of the time
  // on the envelope's lines, whose hulls are long; on random lines, whose
  // hulls are short, within 4% either way).
  descending_ = options_.alternate && !descending_;
  const bool narrow = detail::exact_in_64(*tr_, order_.lo, order_.hi);
  const std::span<const std::uint64_t> keys(order_.keys);
  if (answered == nullptr) {
    walk(keys, descending_, narrow, q, out);
    return;
  }
  // Counted a stretch at a time, in the walk's order: a large batch takes
  // seconds, and the count is to move more often than that.
  constexpr std::size_t stretch = std::size_t{1} << 16;
  for (std::size_t done = 0; done < keys.size(); done += stretch) {
    const std::size_t size = std::min(stretch, keys.size() - done);
    walk(keys.subspan(descending_ ? keys.size() - done - size : done, size), descending_, narrow, q, out);
    answered->fetch_add(size, std::memory_order_relaxed);
  }
}

void sweep::walk(std::span<const std::uint64_t> keys, bool descending, bool narrow, std::span<const query> q,
                 std::span<std::int64_t> out) {
  walk_out(keys, descending, narrow, q, out);
}

void sweep::walk(std::span<const std::uint64_t> keys, bool descending, bool narrow, std::span<const query> q,
                 std::span<wide> out) {
  walk_out(keys, descending, narrow, q, out);
}

template <class Out>
void sweep::walk_out(std::span<const std::uint64_t> keys, bool descending, bool narrow, std::span<const query> q,
                     std::span<Out> out) {
  if (descending) {
    walk_as(narrow, keys.rbegin(), keys.rend(), q, out);
  } else {
    walk_as(narrow, keys.begin(), keys.end(), q, out);
  }
}

template <class It, class Out>
void sweep::walk_as(bool narrow, It k, It end, std::span<const query> q, std::span<Out> out) {
  const bool scans = options_.scanned_levels > 0;
  if (narrow) {
    if (scans) {
      walk_keys<std::int64_t, true>(k, end, q, out);
    } else {
      walk_keys<std::int64_t, false>(k, end, q, out);
    }
  } else if (scans) {
    walk_keys<detail::i128, true>(k, end, q, out);
  } else {
    walk_keys<detail::i128, false>(k, end, q, out);
  }
}

// The smallest value at x among node v's lines, from its cursor (moved to x
// if it must) or, on the levels without cursors, by scanning its lines.
template <class V, bool Scans>
inline V sweep::node_min(std::size_t v, std::int64_t x) {
  const tree& tr = *tr_;
  if constexpr (Scans) {
    if (v >= cur_.size()) {
      // Node v at height h above the blocks covers blocks (v << h) - leaves on.
      const auto h = static_cast<unsigned>(std::bit_width(tr.leaves()) - std::bit_width(v));
      const std::size_t first = std::min(tr.size(), ((v << h) - tr.leaves()) << tr.block_bits());
      const std::size_t end = std::min(tr.size(), first + (std::size_t{1} << (tr.block_bits() + h)));
      return detail::scan<V>(tr.line().data(), first, end, x);
    }
  }
  cursor& c = cur_[v];
  if constexpr (sizeof(V) > sizeof(std::int64_t)) {
    // An empty node's cursor (bound INT64_MAX, which no hull has) holds the
    // line 0 * x + INT64_MAX: none<V> only in 64 bits.
    if (c.bound == std::numeric_limits<std::int64_t>::max()) return detail::none<V>;
  }
  if (x > c.bound || x <= c.next) [[unlikely]] {
    const hull_view hull = tr.t()[v].hull;
    const std::size_t e = hull.seek(at_[v], x);
    c = {hull[e].first, hull.next_bound(e), tr.line()[static_cast<std::size_t>(hull[e].second)]};
    at_[v] = static_cast<std::uint32_t>(e);
  }
  return detail::value<V>(c.f, x);
}

// Answers the queries in the order of the keys, comparing values as V.
template <class V, bool Scans, class It, class Out>
void sweep::walk_keys(It k, It end, std::span<const query> q, std::span<Out> out) {
  // The queries are read out of order; fetching them a few keys ahead hides
  // the cache misses: the `sweep_tricks` benchmark, prefetch 16 against 0,
  // took 0.93 of the time on random lines, 0.92 on the envelope's.
  const std::size_t ahead = options_.prefetch;
  It pre = k;
  for (std::size_t j = 0; j < ahead && pre != end; ++j, ++pre) __builtin_prefetch(&q[*pre & 0xffffffffu]);
  for (; k != end; ++k) {
    if (ahead != 0 && pre != end) {
      __builtin_prefetch(&q[*pre & 0xffffffffu]);
      ++pre;
    }
    const std::size_t i = *k & 0xffffffffu;
    const query& qi = q[i];
    if (qi.a >= qi.b) {
      out[i] = INF;
      continue;
    }
    const std::int64_t x = qi.x;
    const V best = detail::range_min<V>(*tr_, qi.a, qi.b, x, [&](std::size_t v) { return node_min<V, Scans>(v, x); });
    // In 64 bits every value is exact; in 128 the minimum is reduced unless
    // Out keeps it whole.
    if constexpr (sizeof(V) > sizeof(Out)) {
      out[i] = reduce(best);
    } else {
      out[i] = best;
    }
  }
}

namespace {

// How many levels from the blocks up keep no cursor in each of `runs` sweeps
// side by side: the blocks' at least, each level more halving the cursors,
// until all of them take no more than the tree does, or 128 MiB. Scanning
// costs time: on 10^5 random lines the `sweep_block_cursors` benchmark walks
// 1.23 times as long with the blocks scanned as with every cursor, 1.55 times
// with one level more, 2.0 with two (1.03, 1.15 and 1.40 on the envelope's).
unsigned scanned_levels_for(const tree& tr, unsigned runs) {
  constexpr std::size_t floor = std::size_t{128} << 20;
  constexpr std::size_t per_cursor = 36;  // the cursor and its entry's index
  const std::size_t tree_bytes =
      tr.size() * sizeof(abc) + tr.t().size() * sizeof(node) + (tr.entries() + tr.t().size()) * sizeof(entry);
  unsigned levels = 0;
  while (levels < 3 && runs * (tr.t().size() >> levels) * per_cursor > std::max(floor, tree_bytes)) ++levels;
  return levels;
}

}  // namespace

parallel_sweep::parallel_sweep(const tree& tr, const parallel::team& team, std::size_t batch)
    : tr_(&tr), sweeps_(team.size()) {
  const unsigned runs = team.size();
  const sweep_options options{.scanned_levels = runs == 1 ? 0u : scanned_levels_for(tr, runs)};
  // Each thread makes its own, side by side: one made and copied to the others
  // took 88 ms of one thread on 10^6 random lines at -j 8, most of a copy's
  // time the first touch of its pages.
  team.for_each(runs, [&](std::size_t r) { sweeps_[r] = std::make_unique<sweep>(tr, options); });
  order_.keys.reserve(batch);
  order_.scratch.reserve(batch);
}

void parallel_sweep::answer(std::span<const query> q, std::span<std::int64_t> out, const parallel::team& team,
                            std::atomic<std::uint64_t>* answered) {
  answer_as(q, out, team, answered);
}

void parallel_sweep::answer_exact(std::span<const query> q, std::span<wide> out, const parallel::team& team) {
  answer_as(q, out, team, nullptr);
}

template <class Out>
void parallel_sweep::answer_as(std::span<const query> q, std::span<Out> out, const parallel::team& team,
                               std::atomic<std::uint64_t>* answered) {
  // A piece of the walk pays for its thread from this many queries on. The
  // `sweep_threads` benchmark (10^5 random lines): 2^14 queries in four
  // pieces took 0.69 of one thread's time on two threads, 0.64 on eight; 2^16
  // in sixteen, 0.31 on eight; 2^12 is one piece.
  constexpr std::size_t walk_grain = 4096;
  // Pieces a thread, so that a thread that was held up (by another stage, or
  // a slower processor) leaves its share to the others: with one piece a
  // thread the walk of a batch took as long as its slowest piece, some twice
  // as long as the others; -j 8 on 10^6 random lines and 10^7 queries took
  // 0.91 of the time with four a thread.
  constexpr std::size_t pieces_a_thread = 4;
  if (sweeps_.size() == 1) {
    if constexpr (sizeof(Out) > sizeof(std::int64_t)) {
      sweeps_[0]->answer_exact(q, out);
    } else {
      sweeps_[0]->answer(q, out, answered);
    }
    return;
  }
  descending_ = !descending_;
  if (!ordered(*tr_, q, out, order_, team)) {
    if (answered != nullptr) answered->fetch_add(q.size(), std::memory_order_relaxed);
    return;
  }
  const bool narrow = detail::exact_in_64(*tr_, order_.lo, order_.hi);
  // Each piece is a stretch of the sorted keys; the thread that takes it walks
  // it with its own sweep, whose cursors seek from wherever its last piece
  // left them (steps that double: a logarithm of the distance).
  const std::span<const std::uint64_t> keys(order_.keys);
  assert(team.size() <= sweeps_.size());
  const parallel::team& walkers = team.size() <= sweeps_.size() ? team : parallel::one();
  const std::size_t pieces = parallel::parts_for(keys.size(), walk_grain, walkers.size() * pieces_a_thread);
  walkers.for_each(pieces, [&](std::size_t p) {
    const std::size_t r = descending_ ? pieces - 1 - p : p;  // the pieces in the batch's order
    const std::size_t from = parallel::part_begin(keys.size(), pieces, r);
    const std::size_t to = parallel::part_begin(keys.size(), pieces, r + 1);
    sweeps_[walkers.slot()]->walk(keys.subspan(from, to - from), descending_, narrow, q, out);
    if (answered != nullptr) answered->fetch_add(to - from, std::memory_order_relaxed);
  });
}

}  // namespace velmor
