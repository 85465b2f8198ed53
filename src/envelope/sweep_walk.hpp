// The sweep's walk as templates, for the files that hold its instances:
// sweep.cpp the plain walks compared in 64 bits, sweep_wide.cpp those
// compared in 128, sweep_with_line.cpp and sweep_with_wide_line.cpp those
// asked which line; in one file they took 12.8 s to compile at -O3, and the
// module's build waited on it. Internal to envelope/: included by those
// four files only.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "envelope/range.hpp"
#include "envelope/sweep.hpp"
#include "envelope/with_line.hpp"

namespace velmor {

namespace detail {

// f.template operator()<R>() with R what a walk into Out compares and
// combines: values or, asked which line (`lines`, or Out pairs), values
// with lines, in 64 bits when `narrow`, in 128 otherwise. The walk with
// lines is an instance of its own: the plain one reads and keeps nothing of
// them. Pairs kept for the position passes are as wide as the values
// compared; answer_lines' values are compared in 128 bits where 64 are not
// exact.
template <class Out, class F>
void with_result(bool narrow, bool lines, F&& f) {
  if constexpr (is_with_line<Out> && sizeof(value_t<Out>) == sizeof(std::int64_t)) {
    if (narrow) {
      f.template operator()<Out>();
    } else {
      f.template operator()<with_line<i128>>();
    }
  } else if constexpr (is_with_line<Out>) {
    f.template operator()<Out>();
  } else if (narrow) {
    if (lines) {
      f.template operator()<with_line<std::int64_t>>();
    } else {
      f.template operator()<std::int64_t>();
    }
  } else if (lines) {
    f.template operator()<with_line<i128>>();
  } else {
    f.template operator()<i128>();
  }
}

}  // namespace detail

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
    detail::with_result<Out>(narrow, !line.empty(), as);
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

// The walk's instances with lines, every one that walk_as reaches (a result
// of value and line, R, for each Out; either direction; each kind of level
// and fan-out): defined in sweep_with_line.cpp, those whose values are
// compared in 64 bits, and sweep_with_wide_line.cpp, in 128 (KEYWORD
// empty); declared `extern` in sweep.cpp, which then compiles only the
// plain ones.
#define VELMOR_WALK_KEYS(KEYWORD, R, SCANS, ABOVE, FAN, IT, OUT)                                        \
  KEYWORD template void sweep::walk_keys<R, SCANS, ABOVE, FAN, IT, OUT>(IT, IT, std::span<const query>, \
                                                                        std::span<OUT>, std::span<std::int64_t>);
#define VELMOR_WALK_KEYS_FANS(KEYWORD, R, SCANS, ABOVE, IT, OUT) \
  VELMOR_WALK_KEYS(KEYWORD, R, SCANS, ABOVE, 1, IT, OUT)         \
  VELMOR_WALK_KEYS(KEYWORD, R, SCANS, ABOVE, 2, IT, OUT)         \
  VELMOR_WALK_KEYS(KEYWORD, R, SCANS, ABOVE, 3, IT, OUT)
#define VELMOR_WALK_KEYS_LEVELS(KEYWORD, R, IT, OUT)       \
  VELMOR_WALK_KEYS_FANS(KEYWORD, R, false, false, IT, OUT) \
  VELMOR_WALK_KEYS_FANS(KEYWORD, R, true, false, IT, OUT)  \
  VELMOR_WALK_KEYS_FANS(KEYWORD, R, false, true, IT, OUT)  \
  VELMOR_WALK_KEYS_FANS(KEYWORD, R, true, true, IT, OUT)
#define VELMOR_WALK_KEYS_DIRECTIONS(KEYWORD, R, OUT)                                 \
  VELMOR_WALK_KEYS_LEVELS(KEYWORD, R, std::span<const std::uint64_t>::iterator, OUT) \
  VELMOR_WALK_KEYS_LEVELS(KEYWORD, R, std::span<const std::uint64_t>::reverse_iterator, OUT)
// The plain walks compared in 128 bits: defined in sweep_wide.cpp, declared
// `extern` in sweep.cpp.
#define VELMOR_WALK_KEYS_WIDE(KEYWORD)                             \
  VELMOR_WALK_KEYS_DIRECTIONS(KEYWORD, detail::i128, std::int64_t) \
  VELMOR_WALK_KEYS_DIRECTIONS(KEYWORD, detail::i128, wide)
#define VELMOR_WALK_KEYS_WITH_LINE_AS(KEYWORD, V)                          \
  VELMOR_WALK_KEYS_DIRECTIONS(KEYWORD, detail::with_line<V>, std::int64_t) \
  VELMOR_WALK_KEYS_DIRECTIONS(KEYWORD, detail::with_line<V>, wide)         \
  VELMOR_WALK_KEYS_DIRECTIONS(KEYWORD, detail::with_line<V>, detail::with_line<V>)
// Answer_lines compared in 128 bits, their values reduced (those compared in
// 64 are the kept pairs' instances): defined in sweep_wide.cpp.
#define VELMOR_WALK_KEYS_WIDE_INTO_ANSWER_LINES(KEYWORD) \
  VELMOR_WALK_KEYS_DIRECTIONS(KEYWORD, detail::with_line<detail::i128>, answer_line)
#define VELMOR_WALK_KEYS_WITH_LINE(KEYWORD)            \
  VELMOR_WALK_KEYS_WITH_LINE_AS(KEYWORD, std::int64_t) \
  VELMOR_WALK_KEYS_WITH_LINE_AS(KEYWORD, detail::i128) \
  VELMOR_WALK_KEYS_WIDE_INTO_ANSWER_LINES(KEYWORD)

}  // namespace velmor
