// The values that pass between the files and the tree: a line and a query.
#pragma once

#include <cstdint>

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

}  // namespace velmor
