// parallel_sweep: a batch sorted on the team and split into pieces of
// consecutive x, walked side by side, each by the sweep of the thread that
// takes it; fewer cursors a sweep when the sweeps side by side would outgrow
// the tree.
#include "envelope/sweep.hpp"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>

#include "envelope/batch.hpp"
#include "envelope/position.hpp"
#include "envelope/range.hpp"
#include "parallel/caches.hpp"

namespace velmor {
namespace {

// How many levels from the blocks up keep no cursor in each of `runs` sweeps
// side by side: the blocks' at least, each level more dividing the cursors by
// the fan-out, until all of them take no more than the tree does, or 128 MiB
// (at most three levels). Scanning
// costs time: on 10^5 random lines the `sweep_block_cursors` benchmark walks
// 1.23 times as long with the blocks scanned as with every cursor, 1.55 times
// with one level more, 2.0 with two (1.03, 1.15 and 1.40 on the envelope's).
unsigned scanned_levels_for(const tree& tr, unsigned runs) {
  constexpr std::size_t floor = std::size_t{128} << 20;
  const std::size_t tree_bytes =
      tr.size() * sizeof(abc) + tr.t().size() * sizeof(node) + (tr.entries() + tr.t().size()) * sizeof(entry);
  unsigned levels = 0;
  while (levels < std::min(3u, tr.levels()) &&
         runs * tr.level_end(levels) * sweep::node_bytes > std::max(floor, tree_bytes)) {
    ++levels;
  }
  return levels;
}

}  // namespace

unsigned position_levels_here(const tree& tr, unsigned sweeps, unsigned sharing) {
  return position_levels_for(tr, sweeps, parallel::last_level_cache() / std::max(sharing, 1u), sweep::node_bytes);
}

parallel_sweep::parallel_sweep(const tree& tr, const parallel::team& team, std::size_t batch,
                               std::optional<unsigned> position_levels)
    : tr_(&tr), sweeps_(team.size()), alone_(team.size() == 1) {
  const unsigned runs = team.size();
  const sweep_options options{.scanned_levels = runs == 1 ? 0u : scanned_levels_for(tr, runs),
                              // Not value_or, which would read the caches anyway.
                              .position_levels = position_levels ? *position_levels : position_levels_here(tr, runs)};
  // Each thread makes its own, side by side: one made and copied to the others
  // took 88 ms of one thread on 10^6 random lines at -j 8, most of a copy's
  // time the first touch of its pages. Under a memory limit the sweeps that
  // fit are kept and the batches walked by as many threads: fewer threads,
  // not a failed run. The batches' order first, which every team needs.
  order_.keys.reserve(batch);
  order_.scratch.reserve(batch);
  if (!alone_ && options.position_levels > 0 && !tr.t().empty()) partial_.reserve(batch);
  team.for_each(runs, [&](std::size_t r) {
    try {
      sweeps_[r] = std::make_unique<sweep>(tr, options);
    } catch (const std::bad_alloc&) {
      // Left empty: this slot's thread does not walk.
    }
  });
  std::erase(sweeps_, nullptr);
  if (sweeps_.empty()) sweeps_.push_back(std::make_unique<sweep>(tr, options));
}

void parallel_sweep::answer(std::span<const query> q, std::span<std::int64_t> out, const parallel::team& team,
                            std::atomic<std::uint64_t>* answered) {
  answer_as(q, out, {}, team, answered);
}

void parallel_sweep::answer_exact(std::span<const query> q, std::span<wide> out, const parallel::team& team) {
  answer_as(q, out, {}, team, nullptr);
}

void parallel_sweep::answer(std::span<const query> q, std::span<std::int64_t> out, std::span<std::int64_t> line,
                            const parallel::team& team, std::atomic<std::uint64_t>* answered) {
  assert(line.size() == q.size());
  answer_as(q, out, line, team, answered);
}

void parallel_sweep::answer_exact(std::span<const query> q, std::span<wide> out, std::span<std::int64_t> line,
                                  const parallel::team& team) {
  assert(line.size() == q.size());
  answer_as(q, out, line, team, nullptr);
}

void parallel_sweep::answer(std::span<const query> q, std::span<answer_line> out, const parallel::team& team,
                            std::atomic<std::uint64_t>* answered) {
  answer_as(q, out, {}, team, answered);
}

std::size_t parallel_sweep::bytes() const noexcept {
  std::size_t bytes = (order_.keys.capacity() + order_.scratch.capacity()) * sizeof(std::uint64_t) +
                      partial_.capacity() * sizeof(wide) + lines_.bytes();
  for (const std::unique_ptr<sweep>& s : sweeps_) bytes += s->bytes();
  return bytes;
}

template <class Out>
void parallel_sweep::answer_as(std::span<const query> q, std::span<Out> out, std::span<std::int64_t> line,
                               const parallel::team& team, std::atomic<std::uint64_t>* answered) {
  assert(out.size() == q.size());
  if (alone_) {
    if constexpr (detail::is_with_line<Out>) {
      sweeps_[0]->answer(q, out, answered);
    } else if (line.empty()) {
      if constexpr (sizeof(Out) > sizeof(std::int64_t)) {
        sweeps_[0]->answer_exact(q, out);
      } else {
        sweeps_[0]->answer(q, out, answered);
      }
    } else if constexpr (sizeof(Out) > sizeof(std::int64_t)) {
      sweeps_[0]->answer_exact(q, out, line);
    } else {
      sweeps_[0]->answer(q, out, line, answered);
    }
    return;
  }
  descending_ = !descending_;
  const unsigned positions = position_levels();
  // Every level by position: no cursor, and no order of x.
  const bool cursors = positions < tr_->levels();
  if (!detail::sort_or_answer(*tr_, q, out, line, order_, team, cursors)) {
    if (answered != nullptr) answered->fetch_add(q.size(), std::memory_order_relaxed);
    return;
  }
  const bool narrow = detail::exact_in_64(*tr_, order_.lo, order_.hi);
  if (positions == 0) {
    walk_step(team, narrow, q, out, line, answered);
    return;
  }
  const auto walk_to = [&](auto target) { walk_step(team, narrow, q, target, {}, nullptr); };
  if constexpr (detail::is_with_line<Out>) {
    detail::answer_split(*tr_, positions, narrow, q, out, lines_, order_, team, answered, walk_to);
  } else if (line.empty()) {
    detail::answer_split(*tr_, positions, narrow, q, out, partial_, order_, team, answered, walk_to);
  } else {
    detail::answer_split(*tr_, positions, narrow, q, out, line, lines_, order_, team, answered, walk_to);
  }
}

namespace {

// A piece of the walk pays for its thread from this many queries on. The
// `sweep_threads` benchmark (10^5 random lines): 2^14 queries in four pieces
// took 0.69 of one thread's time on two threads, 0.64 on eight; 2^16 in
// sixteen pieces, 0.31 on eight; 2^12 is one piece.
constexpr std::size_t walk_grain = 4096;

// Pieces a thread, so that a thread that was held up (by another stage, or a
// slower processor) leaves its share to the others: with one piece a thread
// the walk of a batch took as long as its slowest piece, some twice as long
// as the others; -j 8 on 10^6 random lines and 10^7 queries took 0.91 of the
// time with four a thread.
constexpr std::size_t pieces_a_thread = 4;

}  // namespace

template <class Out>
void parallel_sweep::walk_step(const parallel::team& walkers, bool narrow, std::span<const query> q, std::span<Out> out,
                               std::span<std::int64_t> line, std::atomic<std::uint64_t>* answered) {
  // Each piece is a stretch of the sorted keys; the thread that takes it walks
  // it with its own sweep, whose cursors seek from wherever its last piece
  // left them (steps that double: a logarithm of the distance).
  const std::span<const std::uint64_t> keys(order_.keys);
  const std::size_t threads = std::min<std::size_t>(walkers.size(), sweeps_.size());
  const std::size_t pieces = parallel::parts_for(keys.size(), walk_grain, threads * pieces_a_thread);
  // Piece p in the batch's order: down x, the last one first.
  const auto walk_piece = [&](sweep& by, std::size_t p) {
    const parallel::items piece = parallel::part(keys.size(), pieces, descending_ ? pieces - 1 - p : p);
    if constexpr (detail::is_with_line<Out>) {
      // Pairs kept for the position passes carry their lines themselves.
      by.walk(piece.of(keys), descending_, narrow, q, out);
    } else {
      if (line.empty()) {
        by.walk(piece.of(keys), descending_, narrow, q, out);
      } else {
        by.walk(piece.of(keys), descending_, narrow, q, out, line);
      }
    }
    if (answered != nullptr) answered->fetch_add(piece.size(), std::memory_order_relaxed);
  };
  if (sweeps_.size() >= walkers.size()) {
    // A sweep a slot: each piece goes to whichever thread is free.
    walkers.for_each(pieces, [&](std::size_t p) { walk_piece(*sweeps_[walkers.slot()], p); });
    return;
  }
  // Fewer sweeps than threads (a memory limit): sweep t walks a run of
  // consecutive pieces, in order, on one thread at a time.
  walkers.for_parts(pieces, threads, [&](parallel::items run, std::size_t t) {
    for (std::size_t p = run.from; p < run.to; ++p) walk_piece(*sweeps_[t], p);
  });
}

}  // namespace velmor
