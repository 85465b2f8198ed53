// The plain number: an optional sign, then decimal digits, any number of them
// leading zeros, with a value in the range of 32 or 64 signed bits. Every
// tokenizer takes numbers by these rules, whatever way it finds its tokens.
#pragma once

#include <cassert>
#include <cstdint>
#include <limits>

#include "scan/digits.hpp"
#include "scan/token.hpp"

namespace velmor::scan {

// The magnitude u, `negative` or not, as a number of `bits` (1 to 64) bits:
// false, v left alone, when it is out of that range.
[[nodiscard]] constexpr bool signed_value(std::uint64_t u, bool negative, unsigned bits, std::int64_t& v) noexcept {
  assert(bits >= 1 && bits <= 64);
  const std::uint64_t limit = std::uint64_t{1} << (bits - 1);  // the magnitude of the smallest value
  if (u > (negative ? limit : limit - 1)) return false;
  v = negative ? static_cast<std::int64_t>(0 - u) : static_cast<std::int64_t>(u);
  return true;
}

// Whether v, a number's value (digits::read's, at most 18 digits), lies in
// the range of `bits` (32 or 64) signed bits: the range test of every fast
// path, as signed_value is of the numbers judged in full.
[[nodiscard]] constexpr bool fits(std::int64_t v, unsigned bits) noexcept {
  assert(bits == 32 || bits == 64);
  return bits == 64 || (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max());
}

// The digits of a number after its sign, taken one at a time: leading zeros
// skipped, and no more significant digits than `bits` (32 or 64) bits can
// hold, so that the magnitude never wraps.
class magnitude {
 public:
  explicit constexpr magnitude(unsigned bits) noexcept : most_(bits == 32 ? 10 : 19) {
    assert(bits == 32 || bits == 64);
  }

  // Takes the digit c; false, taking nothing, when it would be a significant
  // digit beyond what the bits hold (the number is then out of range).
  [[nodiscard]] constexpr bool take(char c) noexcept {
    assert(digits::is_digit(c));
    if (count_ == 0 && c == '0') return true;
    if (count_ == most_) return false;
    u_ = 10 * u_ + static_cast<unsigned>(c - '0');
    ++count_;
    return true;
  }
  [[nodiscard]] constexpr std::uint64_t value() const noexcept { return u_; }

 private:
  // 2^31 has 10 digits, 2^63 has 19.
  unsigned most_;
  std::uint64_t u_ = 0;  // at most 19 digits: no wrap
  unsigned count_ = 0;
};

// The token [p, e) as a number of `bits` (32 or 64) bits: verdict::number,
// v set, when it is a plain number in range; verdict::out_of_range when it is
// one out of range; verdict::not_a_number for anything else, the empty token
// and a sign alone included.
[[nodiscard]] constexpr verdict judge_plain(const char* p, const char* e, unsigned bits, std::int64_t& v) noexcept {
  assert(p <= e);
  const bool negative = p != e && *p == '-';
  if (p != e && (*p == '-' || *p == '+')) ++p;
  if (p == e) return verdict::not_a_number;
  magnitude m(bits);
  bool fits = true;
  for (; p != e; ++p) {
    if (!digits::is_digit(*p)) return verdict::not_a_number;
    // Out of range only if every byte is a digit: the rest is still looked at.
    if (fits) fits = m.take(*p);
  }
  if (!fits || !signed_value(m.value(), negative, bits, v)) return verdict::out_of_range;
  return verdict::number;
}

}  // namespace velmor::scan
