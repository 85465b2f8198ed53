// Answers when values leave 64 bits: the exact minimum over the range, reduced
// to 64 bits in two's complement only at the end. Each case worked out by hand,
// checked through the program and through both query paths of the tree.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "envelope/envelope.hpp"
#include "envelope/sweep.hpp"
#include "support.hpp"

namespace velmor {
namespace {

constexpr std::int64_t two62 = std::int64_t{1} << 62;

struct overflow_case {
  std::string name;
  std::vector<abc> line;  // {slope, intercept}
  std::int64_t l, r, k;   // one query, as in velmor.in
  std::int64_t want;
};

const std::vector<overflow_case> cases = {
    // 2^62 * 2 = 2^63 leaves 64 bits, but the range's minimum is 0. Alone, the
    // first line's 2^63 reduces to -2^63.
    {"minimum_fits_other_line_overflows", {{two62, 0}, {0, 0}}, 1, 2, 3, 0},
    {"single_overflowing_line_wraps", {{two62, 0}, {0, 0}}, 1, 1, 3, INT64_MIN},
    // Lines 2 and 3 of a block, scanned one by one: 2^63 against 5.
    {"scanned_end_block", {{0, 0}, {two62, 0}, {0, 5}}, 2, 3, 3, 5},
    // -2^62 * 2 - 1 = -2^63 - 1 is the minimum; it reduces to 2^63 - 1.
    {"minimum_below_the_range", {{-two62, -1}, {0, 0}}, 1, 2, 3, INT64_MAX},
    // Both values 2^63 and 2^63 + 1: the smaller reduces to -2^63.
    {"every_value_above_the_range", {{two62, 0}, {two62, 1}}, 1, 2, 3, INT64_MIN},
    // At x = -2^31 - 1: -2^93 - 2^62 against 2^93 + 2^62 + 5.
    {"k_at_its_lowest", {{two62, 0}, {-two62, 5}}, 1, 2, -2147483648, -two62},
    // At x = 2^31 - 2: -2^93 + 2^63 + 5 is the minimum, -2^63 + 5 reduced.
    {"k_near_its_highest", {{two62, 0}, {-two62, 5}}, 1, 2, 2147483647, INT64_MIN + 5},
    // Slopes and intercepts at the limits, at x = 1, -1 and 2: -1 and -1;
    // -2^64 + 1 and 2^64 - 1; 2^63 - 2 and -2^63 - 1.
    {"limits_at_x_1", {{INT64_MAX, INT64_MIN}, {INT64_MIN, INT64_MAX}}, 1, 2, 2, -1},
    {"limits_at_x_minus_1", {{INT64_MAX, INT64_MIN}, {INT64_MIN, INT64_MAX}}, 1, 2, 0, 1},
    {"limits_at_x_2", {{INT64_MAX, INT64_MIN}, {INT64_MIN, INT64_MAX}}, 1, 2, 3, INT64_MAX},
    // 17 lines make three blocks of eight under four leaves: a range that ends
    // at the last line takes the padding block too, which must answer nothing
    // (not INT64_MAX) in the 128-bit walk: 3 * 2^62 reduces to -2^62.
    {"padding_node_in_the_128_bit_walk", std::vector<abc>(17, abc{two62, two62}), 17, 17, 3, -two62},
};

void PrintTo(const overflow_case& c, std::ostream* os) { *os << c.name; }

class overflow : public testing::program, public ::testing::WithParamInterface<overflow_case> {};

TEST_P(overflow, program_answers_the_exact_minimum) {
  const overflow_case& c = GetParam();
  std::string in = std::to_string(c.line.size()) + "\n";
  for (const abc f : c.line) in += std::to_string(f.intercept) + " " + std::to_string(f.slope) + "\n";
  in += "1\n" + std::to_string(c.l) + " " + std::to_string(c.r) + " " + std::to_string(c.k) + "\n";
  write("velmor.in", in);
  ASSERT_EQ(run(), 0) << err;
  EXPECT_EQ(read("velmor.out"), std::to_string(c.want) + "\n");
}

TEST_P(overflow, both_query_paths_answer_the_exact_minimum) {
  const overflow_case& c = GetParam();
  const query q{static_cast<std::uint32_t>(c.l - 1), static_cast<std::uint32_t>(c.r), c.k - 1};
  EXPECT_EQ(testing::brute(c.line, q.a, q.b, q.x), c.want) << "the table itself";
  for (const tree_shape form : testing::tree_shapes()) {
    const tree tr = build(c.line, form);
    EXPECT_EQ(get(tr, q.a, q.b, q.x), c.want) << testing::shape_name(form);
    std::int64_t got = 0;
    sweep(tr).answer(std::span(&q, 1), std::span(&got, 1));
    EXPECT_EQ(got, c.want) << testing::shape_name(form);
  }
}

INSTANTIATE_TEST_SUITE_P(cases, overflow, ::testing::ValuesIn(cases), [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmor
