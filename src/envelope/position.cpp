// The position passes: the lowest levels and the end blocks of a batch's
// queries answered in order of their first lines, then of their last.
#include "envelope/position.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "envelope/range.hpp"

namespace velmor {

namespace {

// A level whose hulls hold more entries than this on average keeps its
// cursors: a search there costs more than a cursor's step. The
// `sweep_position_levels` benchmark, one thread, batches of the program's
// size (ms a batch, position levels 0 / the rule's / all): random lines,
// whose hulls hold 3 to 16 entries on every level, 2.91 / 2.91 / 3.48 at
// 10^5 lines (the cursors fit the cache: none), 24.7 / 19.0 / 19.0 at 10^6,
// 611 / 287 / 287 at 10^7; the envelope's lines (fan-out 8, hulls of 16,
// 128, 1,024 and 8,192 entries on levels 0 to 3) 96.0 / 92.8 (3 levels) /
// 134 at 10^6, 2,090 / 1,173 / 2,290 at 10^7, where 4 levels took 1,152
// and 6 took 2,046.
constexpr std::size_t searched_entries_most = 2048;

}  // namespace

unsigned position_levels_for(const tree& tr, unsigned sweeps, std::size_t cache, std::size_t node_bytes) noexcept {
  if (tr.levels() == 0) return 0;
  // Every cursor, of one sweep. While they fit an eighth of the cache they
  // are read from it, most from the core's own (10^5 random lines: 1.2 MB of
  // cursors, 1 MiB of L2 a core here), faster than the passes (the benchmark
  // above); at 10^6 (9.4 MB, 32 MiB of L3) the passes are faster.
  const std::size_t cursors = (tr.level_end(0) - 1) * node_bytes;
  if (cursors <= cache / 8 && std::size_t{sweeps} * cursors <= cache) return 0;
  const std::size_t blocks = ((tr.size() - 1) >> tr.block_bits()) + 1;
  unsigned h = 0;
  while (h < tr.levels()) {
    const std::size_t nodes = ((blocks - 1) >> (h * tr.fan_bits())) + 1;  // of level h, with lines
    if (tr.level_entries(h) > searched_entries_most * nodes) break;
    ++h;
  }
  return h;
}

namespace detail {
namespace {

// Node v's smallest value at x, by a search of its hull; none<R> for a
// padding node, past the last line. R a value or a with_line of one, whose
// line the entry found names.
template <class R>
[[nodiscard, gnu::always_inline]] inline R search_min(const tree& tr, std::size_t v, std::int64_t x) {
  using V = value_t<R>;
  const hull_view hull = tr.t()[v].hull;
  // Only the nodes past the last line are empty. So marked, the walk asked
  // which line makes none<R>'s pair on that path alone, not ahead of every
  // node's search: callgrind of velmor-library-bench's batch argmin on
  // `velmor-gen random 1000000 1000000 1`, 964 million instructions in the
  // passes without the mark, 904 million with it (the plain passes' 820
  // million either way).
  if (hull.empty()) [[unlikely]] {
    return none<R>;
  }
  const std::int32_t number = hull[hull.find(x)].second;
  const V value = detail::value<V>(tr.line()[static_cast<std::size_t>(number)], x);
  if constexpr (is_with_line<R>) {
    return R{value, number};
  } else {
    return value;
  }
}

// A pass pays for its thread from this many queries on, as a walk's piece
// does (sweep's walk_grain): a query's side costs about as much.
constexpr std::size_t side_grain = 4096;

// Queries are read in their keys' order, by position, their nodes in order
// of position too: what a query reads is fetched ahead, the query itself
// this many keys ahead, the nodes holding its side's first block on the
// lowest levels two thirds as far, and their hulls and the block's lines a
// third as far. The library's batch call on `velmor-gen random 10000000
// 10000000 1`, every level by position, one thread (velmor-library-bench):
// 1.07 s with them fetched, 1.59 s with only the queries fetched (16 ahead).
// The distances and the four levels were set once, not tuned.
constexpr std::size_t side_ahead = 24;
constexpr unsigned fetched_levels = 4;

// The nodes of the lowest levels (below k and fetched_levels) that hold
// `block`, fetched, or, when `hulls`, their hulls' first entries.
template <unsigned Fan>
void fetch_nodes(const tree& tr, unsigned k, std::size_t block, bool hulls) {
  const std::span<const node> t = tr.t();
  for (unsigned h = 0; h < std::min(k, fetched_levels); ++h) {
    const node& v = t[tr.level_start(h) + (block >> (h * Fan))];
    if (hulls) {
      __builtin_prefetch(v.hull.begin());
    } else {
      __builtin_prefetch(&v);
    }
  }
}

// best and the minimum a pass before left in partial: a value, or a pair of
// value and line. The left side's lines come before the walk's (the levels
// from k up), and the right side's after both.
template <bool Left, class R, class P>
[[nodiscard, gnu::always_inline]] inline R with_partial(const R& best, const P& partial) {
  if constexpr (is_with_line<R> && Left) {
    return with_later(best, partial);
  } else if constexpr (is_with_line<R>) {
    return with_earlier(best, partial);
  } else {
    return std::min(best, static_cast<R>(partial));
  }
}

// One side of the queries whose keys are given: their end block's lines and
// their nodes below level k on that side (Left or the right), combined with
// partial[i] unless `first`, into partial[i] or, on the last pass, out[i].
// With a line (R a with_line), partial holds pairs of value and line, and
// the last pass is copy_answers.
template <class R, unsigned Fan, bool Left, bool Last, class P, class Out>
void side_part(const tree& tr, unsigned k, bool first, std::span<const std::uint64_t> keys, std::span<const query> q,
               std::span<P> partial, std::span<Out> out, std::span<std::int64_t> line) {
  const unsigned bits = tr.block_bits();
  // The line a query's side starts from (any line of the tree for an empty
  // range, whose a may be the line count).
  const auto from = [](const query& u) -> std::size_t {
    if (u.a >= u.b) return 0;
    return Left ? u.a : u.b - 1;
  };
  for (std::size_t j = 0; j < keys.size(); ++j) {
    if (j + side_ahead < keys.size()) {
      const std::size_t ahead = keys[j + side_ahead] & 0xffffffffu;
      __builtin_prefetch(&q[ahead]);
      __builtin_prefetch(&partial[ahead], 1);
    }
    if (j + side_ahead * 2 / 3 < keys.size()) {
      fetch_nodes<Fan>(tr, k, from(q[keys[j + side_ahead * 2 / 3] & 0xffffffffu]) >> bits, false);
    }
    if (j + side_ahead / 3 < keys.size()) {
      const std::size_t near = from(q[keys[j + side_ahead / 3] & 0xffffffffu]);
      fetch_nodes<Fan>(tr, k, near >> bits, true);
      __builtin_prefetch(tr.line().data() + near);
    }
    const std::size_t i = keys[j] & 0xffffffffu;
    assert(i < q.size());
    const query& qi = q[i];
    if (qi.a >= qi.b) {
      if constexpr (Last) {
        put_empty<R>(out, line, i);
      } else if constexpr (!Left && is_with_line<P>) {
        put_empty<R>(partial, line, i);  // for pairs kept as the answers themselves
      }
      continue;
    }
    const std::int64_t x = qi.x;
    R best = range_side_min<R, Fan, Left>(
        tr, qi.a, qi.b, x, k, [&tr, x](std::size_t v, unsigned, std::size_t) { return search_min<R>(tr, v, x); });
    if (!first) best = with_partial<Left>(best, partial[i]);
    if constexpr (Last) {
      put(best, out, line, i);
    } else {
      put(best, partial, line, i);  // P holds V whole
    }
  }
}

// The queries' buckets of lines: at most line_buckets of them over the lines.
[[nodiscard]] unsigned bucket_shift(const tree& tr) noexcept {
  const auto bits = static_cast<unsigned>(std::bit_width(tr.size() - 1));
  constexpr auto most = static_cast<unsigned>(std::countr_zero(line_buckets));
  return bits > most ? bits - most : 0;
}

// The two passes over the batch, by first lines then by last, each on the
// team in parts, a query in one part: no two threads touch one minimum. The
// first combines with kept[i] unless `first`; the last writes out[i] unless
// R is a with_line (then kept[i]).
template <class R, unsigned Fan, class P, class Out>
void passes(const tree& tr, unsigned k, bool first, std::span<const query> q, std::span<Out> out,
            std::span<std::int64_t> line, std::span<P> kept, batch_order& order, const parallel::team& team,
            std::atomic<std::uint64_t>* answered) {
  constexpr bool last_out = !is_with_line<R>;
  const unsigned shift = bucket_shift(tr);
  const std::size_t parts = parallel::parts_for(q.size(), side_grain, team.size());
  // The batch by its buckets of first lines (or of last lines).
  const auto by = [&](bool last) {
    order_by_line(q, last, shift, order, team);
    return std::span<const std::uint64_t>(order.keys);
  };
  const std::span<const std::uint64_t> left = by(false);
  team.for_parts(left.size(), parts, [&](parallel::items part, std::size_t) {
    side_part<R, Fan, true, false>(tr, k, first, part.of(left), q, kept, out, line);
  });
  const std::span<const std::uint64_t> right = by(true);
  team.for_parts(right.size(), parts, [&](parallel::items part, std::size_t) {
    side_part<R, Fan, false, last_out>(tr, k, false, part.of(right), q, kept, out, line);
    // Final here unless copied after (then `answered` is null).
    if (answered != nullptr) answered->fetch_add(part.size(), std::memory_order_relaxed);
  });
}

template <class V, unsigned Fan, class Out>
void both_sides(const tree& tr, unsigned k, bool first, std::span<const query> q, std::span<Out> out,
                std::span<wide> partial, batch_order& order, const parallel::team& team,
                std::atomic<std::uint64_t>* answered) {
  // Minima between the passes: in out where they fit.
  using P = std::conditional_t<(sizeof(V) > sizeof(Out)), wide, Out>;
  std::span<P> kept;
  if constexpr (std::is_same_v<P, Out>) {
    kept = out;
  } else {
    assert(partial.size() >= q.size());
    kept = partial.first(q.size());
  }
  passes<V, Fan>(tr, k, first, q, out, {}, kept, order, team, answered);
}

// The pairs kept copied to out and line in order, on the team: each query's
// pair written to kept[i] by the passes in their order, a miss a query, and
// read here in order, so that out[i] and line[i] are not each a miss too
// (the `which_pairs` benchmark, random lines, one thread: the passes with
// lines took 1.37 times the plain passes' time writing both there).
template <class R, class Out>
void copy_answers(std::span<const query> q, std::span<const R> kept, std::span<Out> out, std::span<std::int64_t> line,
                  const parallel::team& team, std::atomic<std::uint64_t>* answered) {
  const std::size_t parts = parallel::parts_for(q.size(), side_grain * 4, team.size());
  team.for_parts(q.size(), parts, [&](parallel::items part, std::size_t) {
    for (std::size_t i = part.from; i < part.to; ++i) {
      if (q[i].a >= q[i].b) {
        put_empty<R>(out, line, i);
      } else {
        put(kept[i], out, line, i);
      }
    }
    if (answered != nullptr) answered->fetch_add(part.size(), std::memory_order_relaxed);
  });
}

template <class Out>
void answer_as(const tree& tr, unsigned k, bool narrow, std::span<const query> q, std::span<Out> out,
               std::span<wide> partial, batch_order& order, const parallel::team& team,
               std::atomic<std::uint64_t>* answered) {
  assert(k >= 1 && k <= tr.levels() && out.size() == q.size() && tr.size() > 0);
  const bool first = k == tr.levels();  // no cursor walked before
  with_fan(tr.fan_bits(), [&]<unsigned Fan>() {
    if (narrow) {
      both_sides<std::int64_t, Fan>(tr, k, first, q, out, partial, order, team, answered);
    } else {
      both_sides<i128, Fan>(tr, k, first, q, out, partial, order, team, answered);
    }
  });
}

}  // namespace

void answer_by_position(const tree& tr, unsigned k, bool narrow, std::span<const query> q, std::span<std::int64_t> out,
                        std::span<wide> partial, batch_order& order, const parallel::team& team,
                        std::atomic<std::uint64_t>* answered) {
  answer_as(tr, k, narrow, q, out, partial, order, team, answered);
}

void answer_by_position(const tree& tr, unsigned k, bool narrow, std::span<const query> q, std::span<wide> out,
                        batch_order& order, const parallel::team& team) {
  answer_as(tr, k, narrow, q, out, {}, order, team, nullptr);
}

void answer_by_position(const tree& tr, unsigned k, std::span<const query> q, std::span<answer_line> out,
                        batch_order& order, const parallel::team& team, std::atomic<std::uint64_t>* answered) {
  assert(k >= 1 && k <= tr.levels() && out.size() == q.size() && tr.size() > 0);
  const bool first = k == tr.levels();  // no cursor walked before
  with_fan(tr.fan_bits(),
           [&]<unsigned Fan>() { passes<answer_line, Fan>(tr, k, first, q, out, {}, out, order, team, answered); });
}

template <class Out, class W>
void answer_by_position(const tree& tr, unsigned k, std::span<const query> q, std::span<Out> out,
                        std::span<std::int64_t> line, std::span<with_line<W>> kept, batch_order& order,
                        const parallel::team& team, std::atomic<std::uint64_t>* answered) {
  assert(k >= 1 && k <= tr.levels() && out.size() == q.size() && tr.size() > 0);
  assert(is_with_line<Out> ? line.empty() : line.size() == q.size());
  assert(kept.size() >= q.size());
  using R = with_line<W>;
  const bool first = k == tr.levels();  // no cursor walked before
  const std::span<R> pairs = kept.first(q.size());
  with_fan(tr.fan_bits(),
           [&]<unsigned Fan>() { passes<R, Fan>(tr, k, first, q, out, line, pairs, order, team, nullptr); });
  copy_answers<R>(q, pairs, out, line, team, answered);
}

template void answer_by_position(const tree&, unsigned, std::span<const query>, std::span<std::int64_t>,
                                 std::span<std::int64_t>, std::span<with_line<std::int64_t>>, batch_order&,
                                 const parallel::team&, std::atomic<std::uint64_t>*);
template void answer_by_position(const tree&, unsigned, std::span<const query>, std::span<std::int64_t>,
                                 std::span<std::int64_t>, std::span<with_line<wide>>, batch_order&,
                                 const parallel::team&, std::atomic<std::uint64_t>*);
template void answer_by_position(const tree&, unsigned, std::span<const query>, std::span<wide>,
                                 std::span<std::int64_t>, std::span<with_line<std::int64_t>>, batch_order&,
                                 const parallel::team&, std::atomic<std::uint64_t>*);
template void answer_by_position(const tree&, unsigned, std::span<const query>, std::span<wide>,
                                 std::span<std::int64_t>, std::span<with_line<wide>>, batch_order&,
                                 const parallel::team&, std::atomic<std::uint64_t>*);
template void answer_by_position(const tree&, unsigned, std::span<const query>, std::span<answer_line>,
                                 std::span<std::int64_t>, std::span<with_line<wide>>, batch_order&,
                                 const parallel::team&, std::atomic<std::uint64_t>*);

}  // namespace detail
}  // namespace velmor
