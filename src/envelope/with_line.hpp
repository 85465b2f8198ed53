// A minimum with the line that gives it: what the walks asked which line
// combine, and the room they keep such pairs in between the passes by
// position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "envelope/envelope.hpp"

namespace velmor::detail {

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

template <class R>
inline constexpr bool is_with_line = false;
template <class V>
inline constexpr bool is_with_line<with_line<V>> = true;

// The value type of a walk's result: V itself, or with_line<V>'s.
template <class R>
struct value_of {
  using type = R;
};
template <class V>
struct value_of<with_line<V>> {
  using type = V;
};
template <class R>
using value_t = typename value_of<R>::type;

// Where a sweep asked which line keeps each query's pair between the walk of
// the levels with cursors and the passes by position: one of the batch's
// width, its values as wide as they are compared. Empty until a batch with
// lines asks for it.
struct line_room {
  std::vector<with_line<std::int64_t>> narrow_pairs;  // compared in 64 bits
  std::vector<with_line<wide>> wide_pairs;            // compared in 128

  [[nodiscard]] std::size_t bytes() const noexcept {
    return narrow_pairs.capacity() * sizeof(with_line<std::int64_t>) + wide_pairs.capacity() * sizeof(with_line<wide>);
  }
};

}  // namespace velmor::detail
