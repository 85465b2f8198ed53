// The lowest levels of the tree answered in order of position. A sweep's
// cursors are visited in an order unrelated to where their nodes lie, which
// costs nothing while they stay in the cache and a miss to memory a visit
// once they outgrow it; the lowest levels hold most of the nodes. Their nodes
// (and the end blocks' lines) are answered instead in two passes over the
// batch, first in order of the queries' first lines, then of their last: the
// queries of a stretch of lines meet the same few nodes, searched in their
// hulls, and the levels above keep their cursors.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "envelope/envelope.hpp"
#include "envelope/order.hpp"
#include "envelope/with_line.hpp"
#include "parallel/parallel.hpp"

namespace velmor {

// The levels, from the blocks up, that `sweeps` sweeps side by side answer
// by position, on a machine whose last-level cache holds `cache` bytes for
// them, a cursor taking `node_bytes`: none while one sweep's cursors fit in
// an eighth of it and all of them together in the whole (they are then read
// from the cache, most of them from the cache of the core's own), otherwise
// the levels from the blocks up whose hulls are short enough to search (on
// random lines every level: no cursor at all).
[[nodiscard]] unsigned position_levels_for(const tree& tr, unsigned sweeps, std::size_t cache,
                                           std::size_t node_bytes) noexcept;

namespace detail {

// The end blocks and the nodes below level k (1 <= k <= tr.levels()) of
// every query of the batch, answered in order of position and combined with
// what the levels from k up gave (none when k is every level), into out: each minimum reduced to 64 bits or, for wide
// out, exact. What the levels from k up gave is in out, or in `partial` where it does not fit (values compared in 128
// bits, out of 64). Values compared in 64 bits when `narrow`. The keys of `order` are used for the passes' orders.
// `answered`, when not null, is counted up as answers become final.
// Requires a batch that sort_or_answer would walk, and partial.size() >=
// q.size() when !narrow and out is of 64 bits.
void answer_by_position(const tree& tr, unsigned k, bool narrow, std::span<const query> q, std::span<std::int64_t> out,
                        std::span<wide> partial, batch_order& order, const parallel::team& team,
                        std::atomic<std::uint64_t>* answered);
void answer_by_position(const tree& tr, unsigned k, bool narrow, std::span<const query> q, std::span<wide> out,
                        batch_order& order, const parallel::team& team);
// The same asked which line: what the levels from k up gave is in kept, a
// pair of value and line a query (none where they gave none), compared in 64
// bits for pairs of 64-bit values and in 128 for wide ones; each minimum into
// out and its line into line, as get_which's. Requires line.size() ==
// q.size() <= kept.size().
template <class Out, class W>
void answer_by_position(const tree& tr, unsigned k, std::span<const query> q, std::span<Out> out,
                        std::span<std::int64_t> line, std::span<with_line<W>> kept, batch_order& order,
                        const parallel::team& team, std::atomic<std::uint64_t>* answered);

// The same into answer_lines, what the levels from k up gave in out itself
// (pairs of 64-bit values, none where they gave none), compared in 64 bits:
// the pairs the passes keep are the answers.
void answer_by_position(const tree& tr, unsigned k, std::span<const query> q, std::span<answer_line> out,
                        batch_order& order, const parallel::team& team, std::atomic<std::uint64_t>* answered);

// A sorted batch answered with k position levels (k >= 1): the levels from
// k up by walk(target) (unless k is every level), which writes each query's
// minimum of those levels into target, out itself or, for a batch compared
// in 128 bits and answered in 64, `partial` (resized to the batch: reserve
// it); then the passes by position. Values compared in 64 bits when
// `narrow`; `answered` as answer_by_position counts it.
template <class Out, class Walk>
void answer_split(const tree& tr, unsigned k, bool narrow, std::span<const query> q, std::span<Out> out,
                  std::vector<wide>& partial, batch_order& order, const parallel::team& team,
                  std::atomic<std::uint64_t>* answered, Walk walk) {
  const bool cursors = k < tr.levels();
  std::span<wide> wide_minima;
  if (!narrow && sizeof(Out) < sizeof(wide)) {
    partial.resize(q.size());
    wide_minima = partial;
  }
  if (cursors) {
    if (wide_minima.empty()) {
      walk(out);
    } else {
      walk(wide_minima);
    }
  }
  if constexpr (sizeof(Out) < sizeof(wide)) {
    answer_by_position(tr, k, narrow, q, out, wide_minima, order, team, answered);
  } else {
    answer_by_position(tr, k, narrow, q, out, order, team);
  }
}

// The same asked which line, into out and line: walk(target) writes the
// pairs of value and line into target, pairs of room's as wide as the values
// compared (resized to the batch on the first batch that needs them).
template <class Out, class Walk>
void answer_split(const tree& tr, unsigned k, bool narrow, std::span<const query> q, std::span<Out> out,
                  std::span<std::int64_t> line, line_room& room, batch_order& order, const parallel::team& team,
                  std::atomic<std::uint64_t>* answered, Walk walk) {
  const auto with = [&](auto& pairs) {
    if (pairs.size() < q.size()) pairs.resize(q.size());
    const std::span kept(pairs.data(), q.size());
    if (k < tr.levels()) walk(kept);
    answer_by_position(tr, k, q, out, line, kept, order, team, answered);
  };
  if (narrow) {
    with(room.narrow_pairs);
  } else {
    with(room.wide_pairs);
  }
}

// The same into answer_lines: compared in 64 bits, the pairs are kept in out
// itself, walk(out) writing those of the levels from k up; compared in 128,
// in room's wide pairs (walk(target) into them), then reduced into out.
template <class Walk>
void answer_split(const tree& tr, unsigned k, bool narrow, std::span<const query> q, std::span<answer_line> out,
                  line_room& room, batch_order& order, const parallel::team& team, std::atomic<std::uint64_t>* answered,
                  Walk walk) {
  if (narrow) {
    if (k < tr.levels()) walk(out);
    answer_by_position(tr, k, q, out, order, team, answered);
    return;
  }
  std::vector<with_line<wide>>& pairs = room.wide_pairs;
  if (pairs.size() < q.size()) pairs.resize(q.size());
  const std::span kept(pairs.data(), q.size());
  if (k < tr.levels()) walk(kept);
  answer_by_position(tr, k, q, out, std::span<std::int64_t>{}, kept, order, team, answered);
}

}  // namespace detail
}  // namespace velmor
