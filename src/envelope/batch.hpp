// A batch before its walk: sorted by x for the sweeps, or answered already
// when it needs no walk. Both sweeps (sweep.cpp, parallel_sweep.cpp) start
// with sort_or_answer, so that a batch that cannot be walked is answered
// alike on any team.
#pragma once

#include <cstdint>
#include <span>

#include "envelope/envelope.hpp"
#include "envelope/order.hpp"
#include "parallel/parallel.hpp"

namespace velmor::detail {

// True when the batch is to be walked: its keys are in `order`, sorted on the
// team (unless `sort`: then only order.lo and order.hi are set, for a walk
// that needs no order of x), with -INF < order.lo <= order.hi <= INF. False when out holds its
// answers already: INF for every query on a tree without lines, nothing to do
// for no queries, and each query answered alone, on the team, when x is
// spread too widely for the keys (by get, or by get_exact when out is wide).
// Requires out.size() == q.size() < 2^32 and every query valid for tr.
[[nodiscard]] bool sort_or_answer(const tree& tr, std::span<const query> q, std::span<std::int64_t> out,
                                  batch_order& order, const parallel::team& team, bool sort = true);
[[nodiscard]] bool sort_or_answer(const tree& tr, std::span<const query> q, std::span<wide> out, batch_order& order,
                                  const parallel::team& team, bool sort = true);
// The same, where `line` (empty, or of q's size) is to hold the line of each
// minimum, as get_which's: filled too when the batch is answered here (-1 on
// a tree without lines), left to the walk otherwise.
[[nodiscard]] bool sort_or_answer(const tree& tr, std::span<const query> q, std::span<std::int64_t> out,
                                  std::span<std::int64_t> line, batch_order& order, const parallel::team& team,
                                  bool sort = true);
[[nodiscard]] bool sort_or_answer(const tree& tr, std::span<const query> q, std::span<wide> out,
                                  std::span<std::int64_t> line, batch_order& order, const parallel::team& team,
                                  bool sort = true);
// The same with each answer's line beside it in out (-1 on a tree without
// lines); `line` is empty, as a walk into answer_lines takes it.
[[nodiscard]] bool sort_or_answer(const tree& tr, std::span<const query> q, std::span<answer_line> out,
                                  std::span<std::int64_t> line, batch_order& order, const parallel::team& team,
                                  bool sort = true);

}  // namespace velmor::detail
