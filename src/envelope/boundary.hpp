// The boundary between two hull neighbours, computed exactly.
#pragma once

#include <cassert>
#include <cstdint>

#include "envelope/envelope.hpp"

namespace velmor::detail {

__extension__ using i128 = __int128;

// For p before c in `cmp` order, lines numbered p_line and c_line: the largest
// integer x at which c comes before p in the order (value at x, number), that
// is floor(q) for their crossing q = (p.intercept - c.intercept) / (c.slope -
// p.slope), or q - 1 where q is an integer and c's number is the larger (p
// keeps the tie there), clamped to [-INF, INF]. Equal slopes give -INF (c is
// never first: its intercept is the larger, or the same with the larger
// number) or INF (the same line with the smaller number: c is always first).
// Every pair of 64-bit lines is in range: the difference of two 64-bit numbers
// fits in 65 bits, so the quotient is taken in 128-bit arithmetic.
[[nodiscard]] inline std::int64_t boundary(abc p, std::int32_t p_line, abc c, std::int32_t c_line) noexcept {
  assert(p_line != c_line);
  const bool c_later = c_line > p_line;
  if (p.slope == c.slope) return p.intercept == c.intercept && !c_later ? INF : -INF;
  assert(p.slope < c.slope);
  const i128 num = static_cast<i128>(p.intercept) - c.intercept;
  const i128 den = static_cast<i128>(c.slope) - p.slope;  // > 0
  i128 q = 0;
  if (num >= INT64_MIN + 1 && num <= INT64_MAX && den <= INT64_MAX) {
    // 64-bit division is several times faster than the 128-bit library call.
    const auto n64 = static_cast<std::int64_t>(num);
    const auto d64 = static_cast<std::int64_t>(den);
    std::int64_t q64 = n64 / d64;
    const std::int64_t r64 = n64 % d64;
    if (r64 != 0 && n64 < 0) --q64;
    if (r64 == 0 && c_later) --q64;  // |q64| < 2^63 - 1: no overflow
    q = q64;
  } else {
    q = num / den;
    const i128 r = num % den;
    if (r != 0 && num < 0) --q;
    if (r == 0 && c_later) --q;
  }
  if (q > INF) return INF;
  if (q < -INF) return -INF;
  return static_cast<std::int64_t>(q);
}

}  // namespace velmor::detail
