// sweep: one thread's walk of a batch in order of x, a cursor a node, each
// moved only when x leaves its entry's stretch (parallel_sweep.cpp puts
// sweeps side by side).
#include "envelope/sweep.hpp"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "envelope/batch.hpp"
#include "envelope/position.hpp"
#include "envelope/range.hpp"

namespace velmor {

sweep::sweep(const tree& tr, sweep_options options)
    : tr_(&tr),
      options_(options),
      positions_(std::min(options.position_levels, tr.levels())),
      // Cursors for the levels from the lowest that is neither scanned nor by
      // position up.
      cur_(tr.t().empty() ? 0 : tr.level_end(std::min(std::max(options.scanned_levels, positions_), tr.levels()))),
      at_(cur_.size()) {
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
  if (positions_ > 0) partial_.reserve(batch);
}

std::size_t sweep::bytes() const noexcept {
  return cur_.capacity() * sizeof(cursor) + at_.capacity() * sizeof(std::uint32_t) +
         (order_.keys.capacity() + order_.scratch.capacity()) * sizeof(std::uint64_t) +
         partial_.capacity() * sizeof(wide) + lines_.bytes() + line_.capacity() * sizeof(std::int64_t);
}

void sweep::answer(std::span<const query> q, std::span<std::int64_t> out, std::atomic<std::uint64_t>* answered) {
  answer_as(q, out, {}, answered);
}

void sweep::answer_exact(std::span<const query> q, std::span<wide> out) { answer_as(q, out, {}, nullptr); }

void sweep::answer(std::span<const query> q, std::span<std::int64_t> out, std::span<std::int64_t> line,
                   std::atomic<std::uint64_t>* answered) {
  assert(line.size() == q.size());
  answer_as(q, out, line, answered);
}

void sweep::answer_exact(std::span<const query> q, std::span<wide> out, std::span<std::int64_t> line) {
  assert(line.size() == q.size());
  answer_as(q, out, line, nullptr);
}

void sweep::answer(std::span<const query> q, std::span<answer_line> out, std::atomic<std::uint64_t>* answered) {
  answer_as(q, out, {}, answered);
}

template <class Out>
void sweep::answer_as(std::span<const query> q, std::span<Out> out, std::span<std::int64_t> line,
                      std::atomic<std::uint64_t>* answered) {
  // Every level by position: no cursor, and no order of x.
  const bool cursors = positions_ < tr_->levels();
  if (!detail::sort_or_answer(*tr_, q, out, line, order_, parallel::one(), cursors)) {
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
  if (positions_ > 0) {
    const auto walk_to = [&](auto target) { walk_out(keys, descending_, narrow, q, target, {}); };
    if constexpr (detail::is_with_line<Out>) {
      detail::answer_split(*tr_, positions_, narrow, q, out, lines_, order_, parallel::one(), answered, walk_to);
    } else if (line.empty()) {
      detail::answer_split(*tr_, positions_, narrow, q, out, partial_, order_, parallel::one(), answered, walk_to);
    } else {
      detail::answer_split(*tr_, positions_, narrow, q, out, line, lines_, order_, parallel::one(), answered, walk_to);
    }
    return;
  }
  if (answered == nullptr) {
    walk_out(keys, descending_, narrow, q, out, line);
    return;
  }
  // Counted a stretch at a time, in the walk's order: a large batch takes
  // seconds, and the count is to move more often than that.
  constexpr std::size_t stretch = std::size_t{1} << 16;
  for (std::size_t done = 0; done < keys.size(); done += stretch) {
    const std::size_t size = std::min(stretch, keys.size() - done);
    walk_out(keys.subspan(descending_ ? keys.size() - done - size : done, size), descending_, narrow, q, out, line);
    answered->fetch_add(size, std::memory_order_relaxed);
  }
}

void sweep::walk(std::span<const std::uint64_t> keys, bool descending, bool narrow, std::span<const query> q,
                 std::span<std::int64_t> out) {
  walk_out(keys, descending, narrow, q, out, {});
}

void sweep::walk(std::span<const std::uint64_t> keys, bool descending, bool narrow, std::span<const query> q,
                 std::span<wide> out) {
  walk_out(keys, descending, narrow, q, out, {});
}

void sweep::walk(std::span<const std::uint64_t> keys, bool descending, bool narrow, std::span<const query> q,
                 std::span<std::int64_t> out, std::span<std::int64_t> line) {
  assert(line.size() == q.size());
  walk_out(keys, descending, narrow, q, out, line);
}

void sweep::walk(std::span<const std::uint64_t> keys, bool descending, bool narrow, std::span<const query> q,
                 std::span<wide> out, std::span<std::int64_t> line) {
  assert(line.size() == q.size());
  walk_out(keys, descending, narrow, q, out, line);
}

void sweep::walk(std::span<const std::uint64_t> keys, bool descending, bool narrow, std::span<const query> q,
                 std::span<detail::with_line<std::int64_t>> kept) {
  walk_out(keys, descending, narrow, q, kept, {});
}

void sweep::walk(std::span<const std::uint64_t> keys, bool descending, bool narrow, std::span<const query> q,
                 std::span<detail::with_line<wide>> kept) {
  assert(!narrow);
  walk_out(keys, descending, narrow, q, kept, {});
}

template <class Out>
void sweep::walk_out(std::span<const std::uint64_t> keys, bool descending, bool narrow, std::span<const query> q,
                     std::span<Out> out, std::span<std::int64_t> line) {
  assert(out.size() == q.size() && keys.size() <= q.size());
  if (descending) {
    walk_as(narrow, keys.rbegin(), keys.rend(), q, out, line);
  } else {
    walk_as(narrow, keys.begin(), keys.end(), q, out, line);
  }
}

void sweep::lines_for_cursors() {
  if (lines_fresh_) return;
  // Allocated by the first walk asked which line, and read again from the
  // entries after plain walks, which move the cursors without it.
  line_.resize(cur_.size());
  for (std::size_t v = 1; v < cur_.size(); ++v) {
    const hull_view hull = tr_->t()[v].hull;
    line_[v] = hull.empty() ? detail::no_line : hull[at_[v]].second;
  }
  lines_fresh_ = true;
}

template <class It, class Out>
void sweep::walk_as(bool narrow, It k, It end, std::span<const query> q, std::span<Out> out,
                    std::span<std::int64_t> line) {
  if (detail::is_with_line<Out> || !line.empty()) {
    lines_for_cursors();
  } else {
    lines_fresh_ = false;
  }
  // Scanned levels below the position levels are taken by position.
  const bool scans = options_.scanned_levels > positions_;
  const bool above = positions_ > 0;
  detail::with_fan(tr_->fan_bits(), [&]<unsigned Fan>() {
    const auto as = [&]<class R>() {
      if (above) {
        // Only the levels from positions_ up, which scan nothing below
        // scanned_levels when that is higher.
        if (scans) {
          walk_keys<R, true, true, Fan>(k, end, q, out, line);
        } else {
          walk_keys<R, false, true, Fan>(k, end, q, out, line);
        }
      } else if (scans) {
        walk_keys<R, true, false, Fan>(k, end, q, out, line);
      } else {
        walk_keys<R, false, false, Fan>(k, end, q, out, line);
      }
    };
    // The walk with lines is an instance of its own: the plain one reads
    // and keeps nothing of them. Pairs kept for the position passes are as
    // wide as the values compared.
    if constexpr (detail::is_with_line<Out> && sizeof(detail::value_t<Out>) == sizeof(std::int64_t)) {
      // Pairs of 64-bit values: compared in 128 bits where 64 are not exact.
      if (narrow) {
        as.template operator()<Out>();
      } else {
        as.template operator()<detail::with_line<detail::i128>>();
      }
    } else if constexpr (detail::is_with_line<Out>) {
      as.template operator()<Out>();
    } else if (narrow) {
      if (line.empty()) {
        as.template operator()<std::int64_t>();
      } else {
        as.template operator()<detail::with_line<std::int64_t>>();
      }
    } else if (line.empty()) {
      as.template operator()<detail::i128>();
    } else {
      as.template operator()<detail::with_line<detail::i128>>();
    }
  });
}

// The smallest value at x among node v's lines, from its cursor (moved to x
// if it must) or, on the levels without cursors, by scanning its lines.
// Always inlined: with a walk for each fan-out g++ stopped inlining it, and
// the call a node took 1.08 times the instructions of the whole program
// (callgrind, 10^5 random lines and 10^6 queries; range.hpp's with_fan).
template <class R, bool Scans>
[[gnu::always_inline]] inline R sweep::node_min(std::size_t v, unsigned h, std::size_t i, std::int64_t x) {
  using V = detail::value_t<R>;
  const tree& tr = *tr_;
  if constexpr (Scans) {
    if (v >= cur_.size()) {
      // The i-th node of level h covers the blocks from i B^h on.
      const unsigned bits = tr.block_bits() + h * tr.fan_bits();
      const std::size_t first = std::min(tr.size(), i << bits);
      const std::size_t end = std::min(tr.size(), first + (std::size_t{1} << bits));
      return detail::scan<R>(tr.line().data(), first, end, x);
    }
  }
  cursor& c = cur_[v];
  if constexpr (sizeof(V) > sizeof(std::int64_t)) {
    // An empty node's cursor (bound INT64_MAX, which no hull has) holds the
    // line 0 * x + INT64_MAX: none<V> only in 64 bits (with no_line, its
    // line_, none<R> there too).
    if (c.bound == std::numeric_limits<std::int64_t>::max()) return detail::none<R>;
  }
  if (x > c.bound || x <= c.next) [[unlikely]] {
    const hull_view hull = tr.t()[v].hull;
    const std::size_t e = hull.seek(at_[v], x);
    c = {hull[e].first, hull.next_bound(e), tr.line()[static_cast<std::size_t>(hull[e].second)]};
    at_[v] = static_cast<std::uint32_t>(e);
    if constexpr (detail::is_with_line<R>) line_[v] = hull[e].second;
  }
  if constexpr (detail::is_with_line<R>) {
    // The entry's line kept beside the cursor: the entry itself would be a
    // second load behind the node's, on every visit.
    return R{detail::value<V>(c.f, x), line_[v]};
  } else {
    return detail::value<V>(c.f, x);
  }
}

// Answers the queries in the order of the keys, comparing values as V.
template <class R, bool Scans, bool Above, unsigned Fan, class It, class Out>
void sweep::walk_keys(It k, It end, std::span<const query> q, std::span<Out> out, std::span<std::int64_t> line_of) {
  // The queries are read out of order; fetching them a few keys ahead hides
  // the cache misses: the `sweep_tricks` benchmark, prefetch 16 against 0,
  // took 0.93 of the time on random lines, 0.92 on the envelope's.
  // Half as far ahead, the query, fetched by then, says where its end
  // blocks' lines lie, and they are fetched too: the walk's scans of them
  // missed the cache (a third of its time on 10^6 envelope lines, perf).
  // Five interleaved pairs of one-thread runs with 10^7 queries took 0.83 of
  // the user time (median) on 10^6 envelope lines, 0.89 on random lines.
  const std::size_t ahead = options_.prefetch;
  const abc* line = tr_->line().data();
  const std::size_t mask = (std::size_t{1} << tr_->block_bits()) - 1;
  It pre = k;
  It near = k;
  for (std::size_t j = 0; j < ahead && pre != end; ++j, ++pre) __builtin_prefetch(&q[*pre & 0xffffffffu]);
  for (std::size_t j = 0; j < ahead / 2 && near != end; ++j) ++near;
  for (; k != end; ++k) {
    if (ahead != 0 && pre != end) {
      __builtin_prefetch(&q[*pre & 0xffffffffu]);
      ++pre;
    }
    if (!Above && ahead != 0 && near != end) {
      // Both ends of each end block's stretch (a block of 16 lines spans four
      // cache lines).
      const query& n = q[*near & 0xffffffffu];
      const std::size_t last = n.b > 0 ? n.b - 1 : 0;
      __builtin_prefetch(line + n.a);
      __builtin_prefetch(line + std::min(last, n.a | mask));
      __builtin_prefetch(line + std::max<std::size_t>(n.a, last & ~mask));
      __builtin_prefetch(line + last);
      ++near;
    }
    const std::size_t i = *k & 0xffffffffu;
    assert(i < q.size());
    const query& qi = q[i];
    if (qi.a >= qi.b) {
      detail::put_empty<R>(out, line_of, i);
      continue;
    }
    const std::int64_t x = qi.x;
    const auto node = [this, x](std::size_t v, unsigned h, std::size_t at) { return node_min<R, Scans>(v, h, at, x); };
    // In 64 bits every value is exact; in 128 the minimum is reduced unless
    // Out keeps it whole.
    if constexpr (Above) {
      detail::put(detail::range_min_above<R, Fan>(*tr_, qi.a, qi.b, positions_, node), out, line_of, i);
    } else {
      detail::put(detail::range_min<R, Fan>(*tr_, qi.a, qi.b, x, node), out, line_of, i);
    }
  }
}

}  // namespace velmor
