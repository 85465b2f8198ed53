// The program end to end, in a scratch directory: exact output for good input,
// and for bad input exit status 1, one line on stderr, velmor.out untouched.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "envelope/envelope.hpp"
#include "support.hpp"

namespace velmor {
namespace {

using testing::program;

// Input is the number of lines, then an intercept and a slope for each, then the query count and
// l, r, k for each query. An answer is the least value of lines l to r, counted from 1 with both
// ends in, at x = k - 1.
struct good_case {
  // Becomes part of the test's name, so it must be unique and hold just letters, digits and
  // underscores.
  std::string name;
  std::string in;
  // The whole of velmor.out, one answer to a line. An empty string still asks for a file, one of
  // no bytes.
  std::string want;
};

const std::vector<good_case> good_cases = {
    {"example", "4\n5 0\n0 1\n7 -2\n-3 3\n5\n1 4 1\n1 2 6\n2 3 4\n3 3 5\n1 4 -10\n", "-3\n5\n1\n-1\n-36\n"},
    {"one_line", "1\n7 -2\n1\n1 1 1\n", "7\n"},
    {"answers_stay_apart", "2\n7 0\n8 0\n2\n1 1 1\n2 2 1\n", "7\n8\n"},
    {"reversed_range_is_inf", "3\n1 0\n2 0\n3 0\n1\n3 2 1\n", "1000000000000000000\n"},
    {"range_clipped_to_the_lines", "3\n1 0\n2 0\n3 0\n3\n-2147483648 2 1\n2 2147483647 1\n5 9 1\n",
     "1\n2\n1000000000000000000\n"},
    {"k_minus_one_in_64_bits", "1\n0 1\n1\n1 1 -2147483648\n", "-2147483649\n"},
    {"free_white_space", "2\r\n\t5   0 0\n1\r\n 2\n1 2 6\n\n1\t2\t1", "5\n0\n"},
    {"signed_numbers", "+2\n-1 +1\n+3 -1\n+1\n+1 +2 +3\n", "1\n"},
    {"zero_queries_empty_output", "2\n1 1\n2 2\n0\n", ""},
    {"negative_query_count", "2\n1 1\n2 2\n-5\n", ""},
    {"text_after_the_last_query_unread", "1\n3 0\n1\n1 1 1\nnot read at all", "3\n"},
    {"no_lines", "0\n2\n1 1 1\n0 5 3\n", "1000000000000000000\n1000000000000000000\n"},
    // Numbers of every length around the eight-digit groups, past the 18 that
    // cannot overflow, with leading zeros and both signs; each line alone.
    {"number_lengths",
     "9\n12345678 0\n-123456789 0\n1234567890123456 0\n+12345678901234567 0\n-123456789012345678 0\n"
     "1234567890123456789 0\n-9223372036854775808 0\n9223372036854775807 0\n000000000000000000000000042 0\n"
     "9\n1 1 1\n2 2 1\n3 3 1\n4 4 1\n5 5 1\n6 6 1\n7 7 1\n8 8 1\n9 9 1\n",
     "12345678\n-123456789\n1234567890123456\n12345678901234567\n-123456789012345678\n1234567890123456789\n"
     "-9223372036854775808\n9223372036854775807\n42\n"},
    {"rounding_trap", "2\n0 0\n-34359738367999999 34359738368\n1\n1 2 1000001\n", "0\n"},
    {"huge_intercept_gap", "2\n4000000000000000000 0\n-4000000000000000000 1\n2\n1 2 1\n1 1 1\n",
     "-4000000000000000000\n4000000000000000000\n"},
    // Tokens longer than 40 bytes: leading zeros skipped, whatever their number.
    {"long_zero_padded_numbers",
     "0000000000000000000000000000000000000000000002\n-" + std::string(60, '0') + "9223372036854775808 +" +
         std::string(50, '0') + "1\n0 0\n" + std::string(45, '0') + "1\n1 " + std::string(41, '0') + "2 +" +
         std::string(40, '0') + "1\n",
     "-9223372036854775808\n"},
    {"answer_above_inf_not_capped", "3\n2000000000000000000 0\n3000000000000000000 0\n1 0\n1\n2 2 1\n",
     "3000000000000000000\n"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. A failure then shows the case's name instead of a dump of its contents.
void PrintTo(const good_case& c, std::ostream* os) { *os << c.name; }

// The program fixture is a test class already, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second test base.
class good_input : public program, public ::testing::WithParamInterface<good_case> {};

TEST_P(good_input, writes_the_answers) {
  write("velmor.in", GetParam().in);
  // An assertion, not an expectation: after a failed run the checks below would only add noise,
  // and stderr tells why it failed.
  ASSERT_EQ(run(), 0) << err;
  EXPECT_EQ(err, "");
  // The read gives an optional, and an empty optional is not equal to "", so the cases that want
  // no answers still fail if the file was not made.
  EXPECT_EQ(read("velmor.out"), GetParam().want);
  EXPECT_TRUE(others().empty());
}

INSTANTIATE_TEST_SUITE_P(cases, good_input, ::testing::ValuesIn(good_cases),
                         [](const auto& info) { return info.param.name; });

struct bad_case {
  std::string name;
  std::string in;
  std::string message;  // stderr, whole
};

const std::vector<bad_case> bad_cases = {
    {"empty_file", "", "velmor: velmor.in:1: expected the number of lines, found end of file\n"},
    {"slope_not_a_number", "2\n1 2\n3\nx\n", "velmor: velmor.in:4: expected the slope of line 2, found 'x'\n"},
    {"fraction", "1\n1.5 2\n", "velmor: velmor.in:2: expected the intercept of line 1, found '1.5'\n"},
    {"trailing_letters", "1\n12abc 2\n", "velmor: velmor.in:2: expected the intercept of line 1, found '12abc'\n"},
    {"double_minus", "1\n--5 2\n", "velmor: velmor.in:2: expected the intercept of line 1, found '--5'\n"},
    {"plus_minus", "1\n+-5 2\n", "velmor: velmor.in:2: expected the intercept of line 1, found '+-5'\n"},
    {"lone_minus", "1\n- 2\n", "velmor: velmor.in:2: expected the intercept of line 1, found '-'\n"},
    {"nul_byte", std::string("1\n1 2\n1\n1 1 \0\n", 15), "velmor: velmor.in:4: expected k of query 1, found '\\x00'\n"},
    {"negative_line_count", "-3\n", "velmor: velmor.in:1: expected the number of lines, found '-3' (negative)\n"},
    {"line_count_too_large", "2147483648\n",
     "velmor: velmor.in:1: expected the number of lines, found '2147483648' (out of the 32-bit range)\n"},
    {"slope_too_large", "1\n0 9223372036854775808\n",
     "velmor: velmor.in:2: expected the slope of line 1, found '9223372036854775808' (out of the 64-bit range)\n"},
    {"k_too_large", "1\n0 0\n1\n1 1 2147483648\n",
     "velmor: velmor.in:4: expected k of query 1, found '2147483648' (out of the 32-bit range)\n"},
    {"missing_lines", "3\n1 2\n", "velmor: velmor.in:2: expected the intercept of line 2, found end of file\n"},
    {"missing_query_count", "1\n1 2", "velmor: velmor.in:2: expected the query count, found end of file\n"},
    {"missing_query", "1\n1 2\n2\n1 1 1\n1 1\n", "velmor: velmor.in:5: expected k of query 2, found end of file\n"},
    {"bad_r", "1\n1 2\n1\n1 r 1\n", "velmor: velmor.in:4: expected r of query 1, found 'r'\n"},
    {"digits_beyond_range_then_junk", "1\n99999999999999999999x 0\n",
     "velmor: velmor.in:2: expected the intercept of line 1, found '99999999999999999999x'\n"},
    // A lone CR ends a line as LF and CR LF do.
    {"cr_only_line_ends", "2\r1 2\r3 x\r", "velmor: velmor.in:3: expected the slope of line 2, found 'x'\n"},
    {"cr_only_end_of_file", "1\r1\r", "velmor: velmor.in:2: expected the slope of line 1, found end of file\n"},
    {"mixed_line_ends", "2\r\n1 2\r\r\n\n\r3 x", "velmor: velmor.in:6: expected the slope of line 2, found 'x'\n"},
    // Up to 40 bytes a token is judged whole; a longer one at its first byte
    // that cannot be part of a number in range.
    {"token_of_40_bytes_judged_whole", "1\n123456789012345678901234567890123456789x 0\n",
     "velmor: velmor.in:2: expected the intercept of line 1, found '123456789012345678901234567890123456789x'\n"},
    {"token_of_41_bytes_judged_as_it_streams", "1\n1234567890123456789012345678901234567890x 0\n",
     "velmor: velmor.in:2: expected the intercept of line 1, found '1234567890123456789012345678901234567890...' (out "
     "of the 64-bit range)\n"},
    {"long_token_not_a_number", "1\n" + std::string(50, '0') + "7-3 0\n",
     "velmor: velmor.in:2: expected the intercept of line 1, found '" + std::string(40, '0') + "...'\n"},
    {"long_zero_padded_count_too_large", std::string(50, '0') + "2147483648\n",
     "velmor: velmor.in:1: expected the number of lines, found '" + std::string(40, '0') +
         "...' (out of the 32-bit range)\n"},
    {"long_token_eleven_digits_for_32_bits", "1\n0 0\n1\n1 1 " + std::string(40, '0') + "10000000000\n",
     "velmor: velmor.in:4: expected k of query 1, found '" + std::string(40, '0') + "...' (out of the 32-bit range)\n"},
    {"long_token_shown_short", "1\n1234567890123456789012345678901234567890123456789 0\n",
     "velmor: velmor.in:2: expected the intercept of line 1, found '1234567890123456789012345678901234567890...' (out "
     "of the 64-bit range)\n"},
};

void PrintTo(const bad_case& c, std::ostream* os) { *os << c.name; }

// Each bad input with an old velmor.out, which stays as it was, and without
// one, which is not made.
class bad_input : public program, public ::testing::WithParamInterface<std::tuple<bad_case, bool>> {};

// Runs twice for each case. The message is compared whole, so a second line on stderr or a changed
// line number fails too.
TEST_P(bad_input, fails_and_leaves_velmor_out_as_it_was) {
  const auto& [c, old_output] = GetParam();
  write("velmor.in", c.in);
  if (old_output) write("velmor.out", "old answers\n");
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(err, c.message);
  // The optional is spelled out because a string literal and nullopt have no common type for the
  // conditional. With no old file the read must come back empty, so even an empty velmor.out
  // fails.
  EXPECT_EQ(read("velmor.out"), old_output ? std::optional<std::string>("old answers\n") : std::nullopt);
  EXPECT_TRUE(others().empty());
}

// Combine pairs each case with false and true, so the name needs a suffix: without it two tests
// would share one name, which GoogleTest rejects.
INSTANTIATE_TEST_SUITE_P(cases, bad_input, ::testing::Combine(::testing::ValuesIn(bad_cases), ::testing::Bool()),
                         [](const auto& info) {
                           return std::get<0>(info.param).name +
                                  (std::get<1>(info.param) ? "_old_velmor_out" : "_no_velmor_out");
                         });

// Writes no velmor.in, so the run fails on opening it, and the old answers must outlive that
// failure as well.
TEST_F(program, missing_input_file) {
  write("velmor.out", "old\n");
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(err, "velmor: cannot open velmor.in: No such file or directory\n");
  EXPECT_EQ(read("velmor.out"), "old\n");
}

TEST_F(program, velmor_out_is_a_directory) {
  // The input is good, so the failure can come only from the output side.
  write("velmor.in", "1\n1 1\n1\n1 1 1\n");
  std::filesystem::create_directory(dir / "velmor.out");
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(err, "velmor: cannot write velmor.out: Is a directory\n");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "velmor.out"));
  EXPECT_TRUE(others().empty());
}

// The old output is longer than the new one, so writing over it without cutting it short would
// leave a tail after "4\n". Mode 0640 is unlike the 0644 a new file gets under the common umask of
// 022, so a fresh file put in place of the old one must be given the old mode.
TEST_F(program, replaces_old_output_and_keeps_its_permissions) {
  write("velmor.in", "1\n4 0\n1\n1 1 1\n");
  write("velmor.out", "a much longer old output\n");
  std::filesystem::permissions(dir / "velmor.out", std::filesystem::perms(0640));
  ASSERT_EQ(run(), 0) << err;
  EXPECT_EQ(read("velmor.out"), "4\n");
  EXPECT_EQ(std::filesystem::status(dir / "velmor.out").permissions(), std::filesystem::perms(0640));
}

TEST_F(program, help_and_version) {
  // A good input lies ready, so an option that went on to answer queries would leave a velmor.out
  // for the last check to find.
  write("velmor.in", "1\n1 1\n1\n1 1 1\n");
  EXPECT_EQ(run("--help"), 0);
  // Finding the text at 0 while searching no further than 0 means that the output starts with it.
  EXPECT_EQ(out.rfind("usage: velmor", 0), 0u) << out;
  EXPECT_EQ(err, "");
  // A copy, since the next run replaces the captured output.
  const std::string help = out;
  EXPECT_EQ(run("-h"), 0);
  EXPECT_EQ(out, help) << "-h is --help's short form";
  EXPECT_EQ(run("--version"), 0);
  EXPECT_EQ(out.rfind("velmor ", 0), 0u) << out;
  EXPECT_EQ(read("velmor.out"), std::nullopt) << "touched no file";
}

TEST_F(program, large_input_across_buffer_refills) {
  // Several MiB of input, so tokens straddle the read buffer's refills, with
  // 250,000 lines (beyond the old fixed capacity) and odd spacing.
  std::mt19937_64 rng(11);
  const std::size_t n = 250'000;
  std::vector<abc> line(n);
  std::string text = std::to_string(n) + "\n";
  for (std::size_t i = 0; i < n; ++i) {
    // The remainder is unsigned, so it is cast before the subtraction, which could otherwise wrap
    // below zero. With x from -1000001 to 999998 no value exceeds about 1.001 * 10^12 in size, far
    // from both 64 bits and the 10^18 of an empty range.
    line[i] = {static_cast<std::int64_t>(rng() % 2'000'001) - 1'000'000,
               static_cast<std::int64_t>(rng() % 2'000'000'001) - 1'000'000'000};
    // The text has the intercept first, while abc holds the slope first. Every fifth line has two
    // tabs between its numbers, and every third ends in spaces and CR LF.
    text += std::to_string(line[i].intercept) + (i % 5 == 0 ? "\t\t" : " ") + std::to_string(line[i].slope) +
            (i % 3 ? "\n" : "   \r\n");
  }
  const int q = 400'000;
  text += std::to_string(q) + "\n";
  std::string want;
  for (int j = 0; j < q; ++j) {
    // Ends run from 0 to n + 9 and are drawn apart, so some ranges are reversed and some reach
    // past either end of the lines.
    const auto l = static_cast<std::int64_t>(rng() % (n + 10));
    const auto r = static_cast<std::int64_t>(rng() % (n + 10));
    const auto k = static_cast<std::int64_t>(rng() % 2'000'000) - 1'000'000;
    text += std::to_string(l) + " " + std::to_string(r) + " " + std::to_string(k) + "\n";
    // Values are checked for j = 0, 97, ..., 399931, which is 4124 of the 400,000 queries; the
    // rest are only counted below.
    if (j % 97 == 0) {
      // From l and r, counted from 1 with both ends in, to a half-open range counted from 0: l = 0
      // gives -1, clamped to 0, and l = 250009 gives 250008, clamped to n, an empty range. The
      // type is named because the arguments differ in type and clamp could not deduce one.
      const std::int64_t a = std::clamp<std::int64_t>(l - 1, 0, static_cast<std::int64_t>(n));
      const std::int64_t b = std::clamp<std::int64_t>(r, 0, static_cast<std::int64_t>(n));
      want += std::to_string(testing::brute(line, a, b, k - 1)) + "\n";
    }
  }
  write("velmor.in", text);
  ASSERT_EQ(run(), 0) << err;
  // A missing file turns into an empty string, which fails at the first answer in the loop.
  const std::string got = read("velmor.out").value_or("");
  std::string sampled;
  std::size_t at = 0;
  for (int j = 0; j < q; ++j) {
    const std::size_t end = got.find('\n', at);
    // Must stop the test here: npos + 1 wraps to 0, and the loop would start again at the first
    // answer.
    ASSERT_NE(end, std::string::npos) << "only " << j << " answers";
    // Takes the newline along, as the expected text has one after each answer.
    if (j % 97 == 0) sampled += got.substr(at, end + 1 - at);
    at = end + 1;
  }
  // Nothing may follow the last of the q answers; with the assertion in the loop this fixes their
  // number exactly.
  EXPECT_EQ(at, got.size());
  EXPECT_EQ(sampled, want);
}

}  // namespace
}  // namespace velmor
