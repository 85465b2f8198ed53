// What the walks asked which line combine, minima with the lines that give
// them (with_line, in types.hpp), and the room they keep such pairs in
// between the passes by position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "envelope/envelope.hpp"
#include "envelope/types.hpp"

namespace velmor::detail {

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
