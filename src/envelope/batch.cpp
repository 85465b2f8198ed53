#include "envelope/batch.hpp"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <type_traits>

namespace velmor::detail {
namespace {

// One query's minimum, reduced to 64 bits or exact as Out asks, or with its
// line (an answer_line).
template <class Out>
Out get_as(const tree& tr, const query& q) {
  if constexpr (std::is_same_v<Out, answer_line>) {
    const which_min w = get_which(tr, q.a, q.b, q.x);
    return {w.value, w.line};
  } else if constexpr (sizeof(Out) > sizeof(std::int64_t)) {
    return get_exact(tr, q.a, q.b, q.x);
  } else {
    return get(tr, q.a, q.b, q.x);
  }
}

// The same with its line.
template <class Out>
void get_which_as(const tree& tr, const query& q, Out& out, std::int64_t& line) {
  if constexpr (sizeof(Out) > sizeof(std::int64_t)) {
    const which_exact w = get_exact_which(tr, q.a, q.b, q.x);
    out = w.value;
    line = w.line;
  } else {
    const which_min w = get_which(tr, q.a, q.b, q.x);
    out = w.value;
    line = w.line;
  }
}

// A part of the queries answered one by one pays for its thread from this
// many queries on: one query searches a hull on every level, about as much as
// a sweep's walk of several.
constexpr std::size_t each_grain = 1024;

// Every query answered alone, in parts on the team; with its line where
// `line` is not empty.
template <class Out>
void answer_each_step(const tree& tr, std::span<const query> q, std::span<Out> out, std::span<std::int64_t> line,
                      const parallel::team& team) {
  const std::size_t parts = parallel::parts_for(q.size(), each_grain, team.size());
  team.for_parts(q.size(), parts, [&](parallel::items part, std::size_t) {
    if (std::is_same_v<Out, answer_line> || line.empty()) {
      for (std::size_t i = part.from; i < part.to; ++i) out[i] = get_as<Out>(tr, q[i]);
    } else if constexpr (!std::is_same_v<Out, answer_line>) {
      for (std::size_t i = part.from; i < part.to; ++i) get_which_as(tr, q[i], out[i], line[i]);
    }
  });
}

template <class Out>
bool sort_or_answer_as(const tree& tr, std::span<const query> q, std::span<Out> out, std::span<std::int64_t> line,
                       batch_order& order, const parallel::team& team, bool sort) {
  assert(out.size() == q.size() && (line.empty() || line.size() == q.size()));
  if (tr.size() == 0) {
    if constexpr (std::is_same_v<Out, answer_line>) {
      std::fill(out.begin(), out.end(), answer_line{INF, -1});
    } else {
      std::fill(out.begin(), out.end(), INF);
    }
    std::fill(line.begin(), line.end(), -1);
    return false;
  }
  if (q.empty()) return false;
  if (!order_by_x(q, order, team, sort)) {
    answer_each_step(tr, q, out, line, team);
    return false;
  }
  assert(-INF < order.lo && order.lo <= order.hi && order.hi <= INF);
  return true;
}

}  // namespace

bool sort_or_answer(const tree& tr, std::span<const query> q, std::span<std::int64_t> out, batch_order& order,
                    const parallel::team& team, bool sort) {
  return sort_or_answer_as(tr, q, out, {}, order, team, sort);
}

bool sort_or_answer(const tree& tr, std::span<const query> q, std::span<wide> out, batch_order& order,
                    const parallel::team& team, bool sort) {
  return sort_or_answer_as(tr, q, out, {}, order, team, sort);
}

bool sort_or_answer(const tree& tr, std::span<const query> q, std::span<answer_line> out, std::span<std::int64_t> line,
                    batch_order& order, const parallel::team& team, bool sort) {
  assert(line.empty());
  return sort_or_answer_as(tr, q, out, line, order, team, sort);
}

bool sort_or_answer(const tree& tr, std::span<const query> q, std::span<std::int64_t> out, std::span<std::int64_t> line,
                    batch_order& order, const parallel::team& team, bool sort) {
  return sort_or_answer_as(tr, q, out, line, order, team, sort);
}

bool sort_or_answer(const tree& tr, std::span<const query> q, std::span<wide> out, std::span<std::int64_t> line,
                    batch_order& order, const parallel::team& team, bool sort) {
  return sort_or_answer_as(tr, q, out, line, order, team, sort);
}

}  // namespace velmor::detail
