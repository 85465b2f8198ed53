// Many queries at once. Each node keeps a cursor on the entry it chose last;
// with the queries sorted by x the cursor only moves a little at a time toward
// one end of the hull, so no node searches its hull for a query. Batches go up
// and down x by turns, so that each starts where the last one left the cursors.
//
// A sweep only reads its tree: threads sharing one tree each use a sweep of
// their own.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "envelope/envelope.hpp"
#include "envelope/order.hpp"
#include "envelope/with_line.hpp"
#include "parallel/parallel.hpp"

namespace velmor {

// The most queries batch_size gives a batch for n lines.
[[nodiscard]] constexpr std::size_t batch_size_most(std::size_t n) noexcept {
  return n / 2 > (std::size_t{1} << 18) ? n / 2 : std::size_t{1} << 18;
}

// The queries a batch holds, for the command and the library alike. Queries
// are answered in batches, so memory does not grow with their number; a
// query takes 40 bytes (the query, its answer, its key and the sort's
// scratch; with position levels 16 more are held for a batch compared in 128
// bits and answered in 64, its cursors' minima). A batch sweeps x once, and
// a sweep may move the cursors over all the hulls' entries: a batch of a
// quarter as many queries keeps that cost small beside the queries'.
// Smaller batches touch less memory: the `sweep_batches` benchmark, on 10^5 random lines (short hulls),
// answers 11.7 M queries/s in batches of 2^16 and 10.3 M/s in batches of
// 2^18, while on the envelope's (long hulls) 2^18 gives 8.1 M/s and 2^16
// 5.6 M/s. A batch holds at least 2^16 queries and at most 2^18 or half the
// line count, whichever is more. The size does not depend on the threads, so
// that what a FIFO has received when a run fails is the same for every
// thread count.
[[nodiscard]] inline std::size_t batch_size(const tree& tr) noexcept {
  return std::clamp<std::size_t>(tr.entries() / 4, std::size_t{1} << 16, batch_size_most(tr.size()));
}

// How a sweep walks; the defaults are the fastest (the `sweep_tricks`
// benchmark compares each with the plain way).
struct sweep_options {
  std::size_t prefetch = 16;  // queries fetched this many keys ahead; 0: none
  bool alternate = true;      // batches up and down x by turns, not always up
  // Levels, from the blocks up, whose nodes keep no cursor, their few lines
  // scanned instead: each level divides the cursors' memory by the fan-out,
  // for sweeps side by side (the `sweep_block_cursors` benchmark compares 0,
  // 1 and 2). Where they are position levels (below), those scan nothing.
  unsigned scanned_levels = 0;
  // Levels, from the blocks up, answered in order of position and not by
  // cursors, with the end blocks' lines when there are any (position.hpp):
  // they keep no cursor. 0: every level by its cursor; tr.levels() or more:
  // every level by position, and no cursor at all.
  unsigned position_levels = 0;
};

class sweep {
 public:
  explicit sweep(const tree& tr, sweep_options options = {});

  // The memory of a node's cursor: the cursor and its entry's index.
  static constexpr std::size_t node_bytes = 36;

  // Room for batches of up to `batch` queries, so that answering them
  // allocates nothing.
  void reserve(std::size_t batch);

  // The levels it answers by position (its options' position_levels, at
  // most the tree's levels).
  [[nodiscard]] unsigned position_levels() const noexcept { return positions_; }

  // The bytes it holds: its cursors and what its batches are sorted in.
  [[nodiscard]] std::size_t bytes() const noexcept;

  // out[i] = get(tr, q[i].a, q[i].b, q[i].x) for every i. Requires
  // out.size() == q.size() < 2^32. `answered`, when not null, is counted up
  // by the queries answered as the walk goes, a stretch at a time (as
  // answers become final: with position levels, in their last pass).
  void answer(std::span<const query> q, std::span<std::int64_t> out, std::atomic<std::uint64_t>* answered = nullptr);
  // The same, each minimum exact, not reduced (get_exact).
  void answer_exact(std::span<const query> q, std::span<wide> out);
  // As answer and answer_exact, with line[i] the line of the minimum, as
  // get_which's (-1 where q[i].a >= q[i].b). Requires line.size() ==
  // q.size().
  void answer(std::span<const query> q, std::span<std::int64_t> out, std::span<std::int64_t> line,
              std::atomic<std::uint64_t>* answered = nullptr);
  void answer_exact(std::span<const query> q, std::span<wide> out, std::span<std::int64_t> line);
  // As answer with line, each answer and its line side by side in out[i]:
  // with position levels, the pairs the passes keep are out itself, where
  // the form above keeps its own (line_room) and copies them out.
  void answer(std::span<const query> q, std::span<answer_line> out, std::atomic<std::uint64_t>* answered = nullptr);

  // The queries whose keys (batch_order's, a stretch of them in order of x)
  // are given, answered in that order or, when `descending`, the reverse;
  // values compared in 64 bits when `narrow` (exact for all of them). With
  // position levels, out[i] is only the minimum of query i's nodes of the
  // levels from position_levels() up (none<V> where it has none), for the
  // position passes to finish.
  void walk(std::span<const std::uint64_t> keys, bool descending, bool narrow, std::span<const query> q,
            std::span<std::int64_t> out);
  void walk(std::span<const std::uint64_t> keys, bool descending, bool narrow, std::span<const query> q,
            std::span<wide> out);
  // The same with line[i] the line of out[i].
  void walk(std::span<const std::uint64_t> keys, bool descending, bool narrow, std::span<const query> q,
            std::span<std::int64_t> out, std::span<std::int64_t> line);
  void walk(std::span<const std::uint64_t> keys, bool descending, bool narrow, std::span<const query> q,
            std::span<wide> out, std::span<std::int64_t> line);
  // The same with each query's pair of minimum and line into kept[i] (the
  // value and no_line where it has no node of those levels), for the
  // position passes or as answer_lines: pairs of wide values compared in
  // 128 bits (Requires !narrow), pairs of 64-bit ones compared in 64 bits
  // when `narrow`, otherwise in 128 and reduced.
  void walk(std::span<const std::uint64_t> keys, bool descending, bool narrow, std::span<const query> q,
            std::span<detail::with_line<std::int64_t>> kept);
  void walk(std::span<const std::uint64_t> keys, bool descending, bool narrow, std::span<const query> q,
            std::span<detail::with_line<wide>> kept);

 private:
  // The entry a node chose last: it stays the choice while next < x <= bound.
  // 32 bytes, two to a cache line; where the entry is, only a move needs.
  struct alignas(32) cursor {
    std::int64_t bound = 0;  // the entry's boundary
    std::int64_t next = 0;   // the next entry's boundary, INT64_MIN after the last
    abc f;                   // the entry's line
  };
  static_assert(sizeof(cursor) + sizeof(std::uint32_t) == node_bytes);

  // R: a value type, or a with_line of one (range.hpp) for a walk asked
  // which line.
  template <class R, bool Scans>
  R node_min(std::size_t v, unsigned h, std::size_t i, std::int64_t x);
  // Out: std::int64_t (minima reduced) or wide (exact); line empty when no
  // line is asked.
  template <class Out>
  void answer_as(std::span<const query> q, std::span<Out> out, std::span<std::int64_t> line,
                 std::atomic<std::uint64_t>* answered);
  template <class Out>
  void walk_out(std::span<const std::uint64_t> keys, bool descending, bool narrow, std::span<const query> q,
                std::span<Out> out, std::span<std::int64_t> line);
  template <class R, bool Scans, bool Above, unsigned Fan, class It, class Out>
  void walk_keys(It k, It end, std::span<const query> q, std::span<Out> out, std::span<std::int64_t> line);
  template <class It, class Out>
  void walk_as(bool narrow, It k, It end, std::span<const query> q, std::span<Out> out, std::span<std::int64_t> line);
  // line_ made fresh for a walk asked which line.
  void lines_for_cursors();

  const tree* tr_;
  sweep_options options_;
  unsigned positions_;  // the position levels, at most tr_->levels()
  std::vector<cursor> cur_;
  std::vector<std::uint32_t> at_;  // the entry of each cursor, an index into its hull
  batch_order order_;              // of answer()'s batch
  std::vector<wide> partial_;      // answer()'s minima of the cursors' levels, where out cannot hold them
  detail::line_room lines_;        // the same with their lines, for batches asked which line
  // For walks asked which line: the line of each cursor's entry (no_line for
  // a node without lines), read from the entries while not fresh.
  std::vector<std::int64_t> line_;
  bool lines_fresh_ = false;
  bool descending_ = true;  // the order of the last batch
};

// The levels that a parallel_sweep of `sweeps` sweeps answers by position on
// this machine (position_levels_for): its last-level cache, of a processor
// this process may run on, shared with `sharing` - 1 other processes of a job
// on the machine, each taking its share. Reads the cache's size from the
// system at each call (about 70 us).
[[nodiscard]] unsigned position_levels_here(const tree& tr, unsigned sweeps, unsigned sharing = 1);

// A batch answered on a team: sorted by x on the team, then split into
// pieces of consecutive x, walked side by side, each by the sweep of the
// thread that takes it.
class parallel_sweep {
 public:
  // A sweep for each thread of `team` (each with cursors over the tree, up to
  // 36 bytes a node), made side by side, each by its thread, for batches of up
  // to `batch` queries; as many as memory allows, one at least (bad_alloc
  // when not even that fits). answer() takes any team: its batches are walked
  // by at most as many threads as there are sweeps. The lowest
  // `position_levels` levels are answered by position (sweep_options), by
  // default position_levels_here's for the team's sweeps.
  parallel_sweep(const tree& tr, const parallel::team& team, std::size_t batch,
                 std::optional<unsigned> position_levels = std::nullopt);

  // The most memory `sweeps` sweeps of a tree of `nodes` nodes (its t().size())
  // take, with what batches of up to `batch` queries are sorted in, for any
  // position levels; with `lines`, for batches asked which line too.
  [[nodiscard]] static constexpr std::size_t bytes_bound(std::size_t nodes, std::size_t batch, unsigned sweeps,
                                                         bool lines = false) noexcept {
    // A cursor and its entry's index a node each (with no position levels,
    // the most); the keys and their scratch twice: a team of one sorts in its
    // sweep; and, with position levels, a 128-bit minimum a query between
    // their passes (compared in 128 bits, answered in 64); asked which line,
    // a pair of minimum and line a query, of each width, and a line a
    // cursor.
    return std::size_t{sweeps} * nodes * sweep::node_bytes + 2 * batch * 2 * sizeof(std::uint64_t) +
           batch * sizeof(wide) +
           (lines ? batch * (sizeof(detail::with_line<std::int64_t>) + sizeof(detail::with_line<wide>)) +
                        std::size_t{sweeps} * nodes * sizeof(std::int64_t)
                  : 0);
  }

  // The levels answered by position, the same for every sweep.
  [[nodiscard]] unsigned position_levels() const noexcept { return sweeps_.front()->position_levels(); }
  // The bytes its sweeps and its batches' order hold (a thread's count:
  // bytes_bound's sweeps are those made).
  [[nodiscard]] std::size_t bytes() const noexcept;
  [[nodiscard]] std::size_t sweeps() const noexcept { return sweeps_.size(); }

  // As sweep::answer, on the team. Allocates nothing.
  void answer(std::span<const query> q, std::span<std::int64_t> out, const parallel::team& team,
              std::atomic<std::uint64_t>* answered = nullptr);
  // The same, each minimum exact (get_exact).
  void answer_exact(std::span<const query> q, std::span<wide> out, const parallel::team& team);
  // As sweep's, with the line of each minimum, on the team. The first batch
  // asked which line that takes the position passes allocates their pairs
  // (16 bytes a query, 32 for a batch compared in 128 bits), kept for the
  // batches after it.
  void answer(std::span<const query> q, std::span<std::int64_t> out, std::span<std::int64_t> line,
              const parallel::team& team, std::atomic<std::uint64_t>* answered = nullptr);
  void answer_exact(std::span<const query> q, std::span<wide> out, std::span<std::int64_t> line,
                    const parallel::team& team);
  // As sweep's with answer_lines, on the team. Allocates nothing for a batch
  // compared in 64 bits; the first compared in 128 that takes the position
  // passes allocates their pairs (32 bytes a query), kept for the batches
  // after it.
  void answer(std::span<const query> q, std::span<answer_line> out, const parallel::team& team,
              std::atomic<std::uint64_t>* answered = nullptr);

 private:
  template <class Out>
  void answer_as(std::span<const query> q, std::span<Out> out, std::span<std::int64_t> line, const parallel::team& team,
                 std::atomic<std::uint64_t>* answered);
  // The sorted batch walked in pieces side by side on `walkers`.
  template <class Out>
  void walk_step(const parallel::team& walkers, bool narrow, std::span<const query> q, std::span<Out> out,
                 std::span<std::int64_t> line, std::atomic<std::uint64_t>* answered);

  const tree* tr_;
  std::vector<std::unique_ptr<sweep>> sweeps_;  // one a slot of the team, or fewer where memory ran short
  bool alone_;                                  // made for a team of one: its sweep sorts and walks alone
  batch_order order_;
  std::vector<wide> partial_;  // as sweep's, for a team of several
  detail::line_room lines_;    // as sweep's
  bool descending_ = true;     // the order of the last batch
};

}  // namespace velmor
