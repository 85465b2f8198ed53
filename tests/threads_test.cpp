// The program on several threads: the same velmor.out byte for byte as on one,
// and for bad input the same message, wherever in a large file the bad token
// stands (the thread count as the command line gives it: arguments_test.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support.hpp"

namespace velmor {
namespace {

using testing::program;

constexpr unsigned thread_counts[] = {2, 3, 8};

// A velmor.in of a few MiB, one number pair or triple a text line (line i at
// text line i + 1, query j at text line n + 2 + j), with the odd tokens:
// zero-padded tokens over 40 bytes, 19-digit numbers, plus signs, CR LF and
// lone CR line ends. Its 100,000 queries fill two batches, so that from three
// threads on one batch is read while the one before is answered.
struct big_input {
  std::size_t n = 60'000;
  std::size_t q = 100'000;
  std::vector<std::string> tokens;  // every number, in order
  std::vector<std::string> ends;    // what follows each token

  big_input() {
    std::mt19937_64 rng(17);
    const auto number = [&](std::int64_t lo, std::int64_t hi) {
      const std::int64_t v = lo + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(hi - lo + 1));
      switch (rng() % 64) {
        case 0:
          return std::string(41, '0') + std::to_string(v < 0 ? -v : v);
        case 1:
          return std::string("+").append(std::to_string(v < 0 ? -v : v));
        default:
          return std::to_string(v);
      }
    };
    const auto line_end = [&] {
      switch (rng() % 16) {
        case 0:
          return std::string("\r\n");
        case 1:
          return std::string("\r");
        default:
          return std::string("\n");
      }
    };
    add(std::to_string(n), "\n");
    for (std::size_t i = 0; i < n; ++i) {
      // Now and then an intercept of 19 digits.
      add(rng() % 50 == 0 ? std::to_string(INT64_MIN + static_cast<std::int64_t>(rng() % 1000))
                          : number(-1'000'000'000, 1'000'000'000),
          " ");
      add(number(-1'000'000, 1'000'000), line_end());
    }
    add(std::to_string(q), "\n");
    for (std::size_t j = 0; j < q; ++j) {
      add(number(-5, static_cast<std::int64_t>(n) + 5), " ");
      add(number(-5, static_cast<std::int64_t>(n) + 5), "\t");
      add(number(-2'000'000, 2'000'000), line_end());
    }
  }
  void add(std::string token, std::string end) {
    tokens.push_back(std::move(token));
    ends.push_back(std::move(end));
  }
  std::string text() const {
    std::string s;
    for (std::size_t i = 0; i < tokens.size(); ++i) s += tokens[i] + ends[i];
    return s;
  }
  // Where the tokens stand: the count, line i's intercept, query j's l, r, k.
  std::size_t intercept(std::size_t i) const { return 1 + 2 * i; }
  std::size_t query(std::size_t j) const { return 2 + 2 * n + 3 * j; }
};

const big_input& big() {
  static const big_input input;
  return input;
}

class threaded_program : public program {
 protected:
  // velmor.out and stderr of a run with `args`, velmor.out starting as "old".
  struct result {
    int status;
    std::optional<std::string> out;
    std::string err;
  };
  result run_with(const std::string& text, const std::string& args) {
    write("velmor.in", text);
    write("velmor.out", "old\n");
    const int status = run(args);
    result r{status, read("velmor.out"), err};
    EXPECT_TRUE(others().empty()) << args;
    return r;
  }
};

TEST_F(threaded_program, answers_as_on_one_thread) {
  const std::string text = big().text();
  const result one = run_with(text, "-j 1");
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_TRUE(one.out.has_value());
  EXPECT_EQ(std::count(one.out->begin(), one.out->end(), '\n'), static_cast<std::ptrdiff_t>(big().q));
  for (const unsigned t : thread_counts) {
    const result many = run_with(text, "-j " + std::to_string(t));
    ASSERT_EQ(many.status, 0) << many.err;
    EXPECT_TRUE(many.out == one.out) << "-j " << t << " wrote other answers";
  }
}

struct bad_place {
  std::string name;
  std::size_t token;    // which token turns bad
  std::string text;     // what it becomes
  std::string message;  // the whole of stderr
};

TEST_F(threaded_program, bad_input_anywhere_gives_the_message_of_one_thread) {
  const big_input& in = big();
  const std::size_t middle = in.q / 2;
  // Text lines: line i at i + 2, query j at n + 3 + j.
  const std::vector<bad_place> places = {
      {"start", in.intercept(0), "1.5", "velmor: velmor.in:2: expected the intercept of line 1, found '1.5'\n"},
      {"middle", in.query(middle) + 1, "r?",
       "velmor: velmor.in:" + std::to_string(in.n + 3 + middle) + ": expected r of query " +
           std::to_string(middle + 1) + ", found 'r?'\n"},
      {"end", in.query(in.q - 1) + 2, "99999999999",
       "velmor: velmor.in:" + std::to_string(in.n + 2 + in.q) + ": expected k of query " + std::to_string(in.q) +
           ", found '99999999999' (out of the 32-bit range)\n"},
  };
  for (const bad_place& p : places) {
    big_input bad = in;
    bad.tokens[p.token] = p.text;
    const std::string text = bad.text();
    for (const unsigned t : {1u, 2u, 3u, 8u}) {
      const result r = run_with(text, "-j " + std::to_string(t));
      EXPECT_EQ(r.status, 1) << p.name << " -j " << t;
      EXPECT_EQ(r.err, p.message) << p.name << " -j " << t;
      EXPECT_EQ(r.out, "old\n") << p.name << " -j " << t;
    }
  }
}

}  // namespace
}  // namespace velmor
