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
#include "envelope/sweep_walk.hpp"

namespace velmor {

// The walks asked which line are compiled in sweep_with_line.cpp and
// sweep_with_wide_line.cpp, the plain ones compared in 128 bits in
// sweep_wide.cpp.
VELMOR_WALK_KEYS_WITH_LINE(extern)
VELMOR_WALK_KEYS_WIDE(extern)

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

}  // namespace velmor
