// The values that pass between the files and the tree: a line, a query, and
// an answer with its line.
#pragma once

#include <cstdint>
#include <limits>

namespace velmor {

// One line, x -> slope * x + intercept.
struct abc {
  std::int64_t slope = 0;
  std::int64_t intercept = 0;
};

// The order in which lines are merged: by slope, then by intercept.
constexpr bool cmp(abc a, abc b) noexcept {
  return a.slope < b.slope || (a.slope == b.slope && a.intercept < b.intercept);
}

// The lines a ... b - 1 at x. Requires a <= b <= the tree's size and
// -INF < x <= INF.
struct query {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::int64_t x = 0;
};

namespace detail {

// A minimum and the line that gives it, for the walks that are asked which
// line: ordered by value, then by line, so that among lines of the same value
// the smaller number is the smaller. The parts a walk combines cover disjoint
// lines, each part's the first in that order of its own lines, so the first
// of theirs is the range's.
template <class V>
struct with_line {
  V value;
  std::int64_t line;

  [[nodiscard]] friend constexpr bool operator<(const with_line& p, const with_line& q) noexcept {
    return p.value < q.value || (p.value == q.value && p.line < q.line);
  }
};

// The line of the minimum over no lines: after every line's number, so that
// a line whose value is none<V>'s (INT64_MAX in 64 bits) still comes first.
inline constexpr std::int64_t no_line = std::numeric_limits<std::int64_t>::max();

}  // namespace detail

// An answer asked which line: the minimum, reduced as get's, and the line
// that gives it (0-based, as get_which's: -1 for a query over no lines).
using answer_line = detail::with_line<std::int64_t>;

}  // namespace velmor
