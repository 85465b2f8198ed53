// Writing a 64-bit integer in decimal, by hand. Measured with
// bench/micro/writer_bench.cpp (decimal_by_hand beside decimal_to_chars, a
// million answers each), this takes 0.37 of the time of std::to_chars on the
// random workload's answers (about sixteen digits), 0.40 on fifteen-digit
// values and 0.59 on the envelope workload's answers (about ten digits)
// (medians of 5 interleaved repetitions, 2026-12-23, AMD EPYC):
// std::to_chars's digit pairs depend on one another through a chain of
// divisions, while to()'s eight-digit groups are independent of one another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velmor::decimal {

// The most bytes that to() writes: 20 digits and a sign, and up to 8 bytes
// past the end of a short group.
inline constexpr std::size_t max_bytes = 32;

inline constexpr char pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Exactly 8 digits of v < 10^8.
inline void eight(char* p, std::uint32_t v) noexcept {
  const std::uint32_t hi = v / 10000;
  const std::uint32_t lo = v % 10000;
  std::memcpy(p, pairs + std::size_t{2} * (hi / 100), 2);
  std::memcpy(p + 2, pairs + std::size_t{2} * (hi % 100), 2);
  std::memcpy(p + 4, pairs + std::size_t{2} * (lo / 100), 2);
  std::memcpy(p + 6, pairs + std::size_t{2} * (lo % 100), 2);
}

// The digits of v < 10^8 without leading zeros; writes 8 bytes.
[[nodiscard]] inline char* up_to_eight(char* p, std::uint32_t v) noexcept {
  char group[16] = {};  // the digits, then space for the 8-byte copy below
  eight(group, v);
  std::size_t n = 1;
  for (std::uint32_t bound = 10; bound <= 10000000; bound *= 10) n += static_cast<std::size_t>(v >= bound);
  std::memcpy(p, group + 8 - n, 8);
  return p + n;
}

// Writes v at p, with a minus sign when negative; returns the end. Needs
// `max_bytes` bytes at p.
[[nodiscard]] inline char* to(char* p, std::int64_t v) noexcept {
  auto u = static_cast<std::uint64_t>(v);
  if (v < 0) {
    *p++ = '-';
    u = 0 - u;
  }
  constexpr std::uint64_t group = 100000000;
  if (u < group) return up_to_eight(p, static_cast<std::uint32_t>(u));
  const std::uint64_t high = u / group;
  if (high < group) {
    p = up_to_eight(p, static_cast<std::uint32_t>(high));
  } else {
    p = up_to_eight(p, static_cast<std::uint32_t>(high / group));
    eight(p, static_cast<std::uint32_t>(high % group));
    p += 8;
  }
  eight(p, static_cast<std::uint32_t>(u % group));
  return p + 8;
}

}  // namespace velmor::decimal
