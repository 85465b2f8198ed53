// The hand-written decimal writer against std::to_chars.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "writing/decimal.hpp"

namespace velmor {
namespace {

// Each value is written twice, by decimal::to and by std::to_chars, into separate stack buffers
// whose returned end pointers set the lengths of the strings that the test compares.
std::string by_hand(std::int64_t v) {
  char buf[decimal::max_bytes];
  return {buf, decimal::to(buf, v)};
}

std::string reference(std::int64_t v) {
  char buf[24];
  return {buf, std::to_chars(buf, buf + sizeof buf, v).ptr};
}

TEST(decimal, matches_to_chars) {
  // Every length of digits, the edges of each eight-digit group, both signs.
  std::vector<std::int64_t> values = {0, std::numeric_limits<std::int64_t>::min(),
                                      std::numeric_limits<std::int64_t>::max()};
  std::int64_t p = 1;
  for (int digits = 1; digits <= 18; ++digits, p *= 10) {
    // With p = 100 these are 99, 100, 101 and 199. The last step leaves p at 10^18, still inside
    // 64 bits.
    for (const std::int64_t v : {p - 1, p, p + 1, 2 * p - 1}) {
      values.push_back(v);
      values.push_back(-v);
    }
  }
  // The shift below, by 0 to 63 bits, mixes short and long values.
  std::mt19937_64 rng(5);
  for (int i = 0; i < 100'000; ++i)
    values.push_back(static_cast<std::int64_t>(rng() >> (rng() % 64)) * (i % 2 ? 1 : -1));
  for (const std::int64_t v : values) ASSERT_EQ(by_hand(v), reference(v)) << v;
}

}  // namespace
}  // namespace velmor
