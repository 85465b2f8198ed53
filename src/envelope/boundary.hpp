// The boundary between two hull neighbours, computed exactly.
#pragma once

#include <cassert>
#include <cstdint>

#include "envelope/envelope.hpp"

namespace velmor::detail {

__extension__ using i128 = __int128;

// For p before c in `cmp` order: the largest integer x at which c is no larger
// than p, that is floor((p.intercept - c.intercept) / (c.slope - p.slope)),
// clamped to [-INF, INF]. Equal slopes give -INF: c is then never smaller.
// Every pair of 64-bit lines is in range: the difference of two 64-bit numbers
// fits in 65 bits, so the quotient is taken in 128-bit arithmetic.
[[nodiscard]] inline std::int64_t boundary(abc p, abc c) noexcept {
  if (p.slope == c.slope) return -INF;
  assert(p.slope < c.slope);
  const i128 num = static_cast<i128>(p.intercept) - c.intercept;
  const i128 den = static_cast<i128>(c.slope) - p.slope;  // > 0
  i128 q = 0;
  if (num >= INT64_MIN + 1 && num <= INT64_MAX && den <= INT64_MAX) {
    // 64-bit division is several times faster than the 128-bit library call.
    const auto n64 = static_cast<std::int64_t>(num);
    const auto d64 = static_cast<std::int64_t>(den);
    std::int64_t q64 = n64 / d64;
    if (n64 % d64 != 0 && n64 < 0) --q64;
    q = q64;
  } else {
    q = num / den;
    if (num % den != 0 && num < 0) --q;
  }
  if (q > INF) return INF;
  if (q < -INF) return -INF;
  return static_cast<std::int64_t>(q);
}

}  // namespace velmor::detail
