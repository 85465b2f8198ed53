// The library's public face against a naive twin: every line's value in 128
// bits, the smallest taken, reduced to 64 bits for the plain calls. Only the
// public header is used here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "velmor/velmor.hpp"

namespace {

// Random lines and queries go through velmor::index in its batch and single forms, plain and
// exact, and the answers are held against a direct scan of the lines in i128. The helpers reduced
// and halves turn a scanned value into the two forms that the library returns. Fixed cases then
// cover printing and ordering of 128-bit values, rejected queries and calls, and several threads
// sharing one index. The random generators have fixed seeds, so the inputs are the same on each
// run.
__extension__ using i128 = __int128;

// The range of x is lopsided: the tests below expect max_x and -max_x + 1 to be answered, but
// -max_x to be refused.
constexpr std::int64_t max_x = 1'000'000'000'000'000'000;
constexpr std::int64_t lo64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t hi64 = std::numeric_limits<std::int64_t>::max();

struct lines {
  std::vector<std::int64_t> intercepts;
  std::vector<std::int64_t> slopes;
};

struct queries {
  std::vector<std::int64_t> first;
  std::vector<std::int64_t> last;
  std::vector<std::int64_t> x;
};

// A slope is at most 2^63 in size and x stays below 2^60, so product and sum fit easily in 128
// bits. An empty range would return the largest i128, so callers pass at least one line.
i128 naive_exact(const lines& l, std::int64_t first, std::int64_t last, std::int64_t x) {
  i128 best = std::numeric_limits<i128>::max();
  for (std::int64_t i = first; i < last; ++i) {
    const auto u = static_cast<std::size_t>(i);
    best = std::min(best, static_cast<i128>(l.slopes[u]) * x + l.intercepts[u]);
  }
  return best;
}

// The smallest index among the lines whose value at x is the exact minimum.
std::int64_t naive_argmin(const lines& l, std::int64_t first, std::int64_t last, std::int64_t x) {
  const i128 best = naive_exact(l, first, last, x);
  for (std::int64_t i = first; i < last; ++i) {
    const auto u = static_cast<std::size_t>(i);
    if (static_cast<i128>(l.slopes[u]) * x + l.intercepts[u] == best) return i;
  }
  return -1;
}

// Keeps the low 64 bits, so 2^63 becomes -2^63. It must be applied after the minimum is chosen:
// reducing each line's value first could make a huge value look smallest.
std::int64_t reduced(i128 v) { return static_cast<std::int64_t>(static_cast<std::uint64_t>(v)); }

// Splits the bit pattern into a signed high and an unsigned low half: -1 gives a high half of -1
// and a low half of 2^64 - 1.
velmor::int128 halves(i128 v) {
  __extension__ using u128 = unsigned __int128;
  const auto bits = static_cast<u128>(v);
  return {static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 64)), static_cast<std::uint64_t>(bits)};
}

// Lines of four kinds: small values (long hulls, exact in 64 bits), any
// 64-bit values (minima that overflow), values at the 64-bit limits, and
// ties: lines -s x + s (s - 1) / 2 of a few s, each of which meets the next
// at the integer x = s, repeated, and lines through the points (3, 5) and
// (10^18, 0), where several lines meet the minimum at once.
lines random_lines(std::size_t n, int kind, std::mt19937_64& rng) {
  lines l;
  const std::int64_t limits[] = {lo64, lo64 + 1, -1, 0, 1, hi64 - 1, hi64};
  for (std::size_t i = 0; i < n; ++i) {
    std::int64_t b = 0;
    std::int64_t m = 0;
    if (kind == 3) {
      const auto s = std::uniform_int_distribution<std::int64_t>(-20, 20)(rng);
      switch (rng() % 3) {
        case 0:
          m = -s;
          b = s * (s - 1) / 2;
          break;
        case 1:
          m = s;
          b = 5 - 3 * s;
          break;
        default:
          m = s % 4;
          b = -m * max_x;
          break;
      }
    } else if (kind == 0) {
      b = std::uniform_int_distribution<std::int64_t>(-1000, 1000)(rng);
      m = std::uniform_int_distribution<std::int64_t>(-100, 100)(rng);
    } else if (kind == 1) {
      b = static_cast<std::int64_t>(rng());
      m = static_cast<std::int64_t>(rng());
    } else {
      b = limits[rng() % 7];
      m = limits[rng() % 7];
    }
    l.intercepts.push_back(b);
    l.slopes.push_back(m);
  }
  return l;
}

// With `near` > 0, half the x in -near ... near, where ties lines' meet.
queries random_queries(std::size_t n, std::size_t m, std::mt19937_64& rng, std::int64_t near = 0) {
  queries q;
  const std::int64_t edges[] = {-max_x + 1, -max_x + 2, -1, 0, 1, max_x - 1, max_x};
  for (std::size_t i = 0; i < m; ++i) {
    auto a = static_cast<std::int64_t>(rng() % n);
    auto b = static_cast<std::int64_t>(rng() % n);
    if (a > b) std::swap(a, b);
    q.first.push_back(a);
    q.last.push_back(b + 1);
    if (near > 0 && rng() % 2 == 0) {
      q.x.push_back(std::uniform_int_distribution<std::int64_t>(-near, near)(rng));
      continue;
    }
    q.x.push_back(rng() % 4 == 0 ? edges[rng() % 7]
                                 : std::uniform_int_distribution<std::int64_t>(-max_x + 1, max_x)(rng) >> (rng() % 60));
  }
  return q;
}

// Each kind of lines, n lines, m queries, on `threads` threads: the single,
// batch and exact calls all agree with the twin.
struct twin_case {
  int kind;
  std::size_t n;
  std::size_t m;
  unsigned threads;
};

// GoogleTest finds this overload through the type of its argument and uses it to show the
// parameter when a case fails.
void PrintTo(const twin_case& c, std::ostream* os) {
  *os << "kind " << c.kind << ", " << c.n << " lines, " << c.m << " queries, " << c.threads << " threads";
}

class library_twin : public testing::TestWithParam<twin_case> {};

std::string twin_name(const testing::TestParamInfo<twin_case>& p) {
  const char* kinds[] = {"small", "any", "limits", "ties"};
  return std::string(kinds[p.param.kind]) + "_" + std::to_string(p.param.n) + "_lines_" + std::to_string(p.param.m) +
         "_queries_" + std::to_string(p.param.threads) + "_threads";
}

TEST_P(library_twin, answers_as_the_naive_twin) {
  const twin_case c = GetParam();
  std::mt19937_64 rng(c.n * 131 + c.m + static_cast<std::size_t>(c.kind));
  const lines l = random_lines(c.n, c.kind, rng);
  const queries q = random_queries(c.n, c.m, rng, c.kind == 3 ? 25 : 0);
  const velmor::index idx(l.intercepts, l.slopes, c.threads);
  ASSERT_EQ(idx.size(), c.n);

  std::vector<std::int64_t> out(c.m);
  std::vector<velmor::int128> exact(c.m);
  std::size_t betweens = 0;
  idx.minimum(q.first, q.last, q.x, out, [&] { ++betweens; });
  idx.minimum_exact(q.first, q.last, q.x, exact);
  std::vector<std::int64_t> line(c.m, -7);
  std::size_t line_betweens = 0;
  idx.argmin(q.first, q.last, q.x, line, [&] { ++line_betweens; });
  for (std::size_t i = 0; i < c.m; ++i) {
    const i128 want = naive_exact(l, q.first[i], q.last[i], q.x[i]);
    ASSERT_EQ(out[i], reduced(want)) << "query " << i;
    ASSERT_EQ(exact[i], halves(want)) << "query " << i;
    ASSERT_EQ(line[i], naive_argmin(l, q.first[i], q.last[i], q.x[i]))
        << "query " << i << ": [" << q.first[i] << ", " << q.last[i] << ") at " << q.x[i];
    if (i % 97 == 0) {
      ASSERT_EQ(idx.minimum(q.first[i], q.last[i], q.x[i]), reduced(want)) << "query " << i;
      ASSERT_EQ(idx.minimum_exact(q.first[i], q.last[i], q.x[i]), halves(want)) << "query " << i;
      ASSERT_EQ(idx.argmin(q.first[i], q.last[i], q.x[i]), line[i]) << "query " << i;
    }
  }
  EXPECT_EQ(betweens, (c.m + idx.batch() - 1) / idx.batch() - (c.m == 0 ? 0 : 1));
  EXPECT_EQ(line_betweens, betweens);
}

INSTANTIATE_TEST_SUITE_P(library, library_twin,
                         testing::Values(twin_case{0, 1, 50, 1}, twin_case{0, 37, 500, 1}, twin_case{1, 37, 500, 1},
                                         twin_case{2, 37, 500, 1},
                                         // A sweep, and more queries than one internal batch.
                                         twin_case{0, 300, 70'000, 1}, twin_case{1, 300, 70'000, 1},
                                         twin_case{2, 300, 70'000, 4}, twin_case{0, 1000, 140'000, 4},
                                         twin_case{1, 64, 0, 2},
                                         // Ties, one by one and swept, on one thread and four.
                                         twin_case{3, 40, 800, 1}, twin_case{3, 500, 70'000, 1},
                                         twin_case{3, 500, 70'000, 4}, twin_case{3, 3000, 140'000, 3}),
                         twin_name);

TEST(library, int128_to_string_and_order) {
  // This is 2^126 - 2^63, whose high half is 2^62 - 1 and low half 2^63, so printing has to
  // combine both halves.
  const i128 big = static_cast<i128>(hi64) * hi64 + hi64;
  const struct {
    i128 v;
    std::string text;
  } cases[] = {{0, "0"},
               {-1, "-1"},
               {hi64, "9223372036854775807"},
               {static_cast<i128>(lo64) - 1, "-9223372036854775809"},
               {big, "85070591730234615856620279821087277056"},
               {-big, "-85070591730234615856620279821087277056"}};
  for (const auto& c : cases) {
    EXPECT_EQ(velmor::to_string(halves(c.v)), c.text);
    EXPECT_EQ(halves(c.v).fits(), c.v >= lo64 && c.v <= hi64) << c.text;
  }
  // The low half of -1 is all ones and that of 0 is zero, so the signed high half must decide
  // first. In the last pair both high halves are 0, and the low half 2^63 must compare as
  // unsigned.
  EXPECT_LT(halves(-big), halves(-1));
  EXPECT_LT(halves(-1), halves(0));
  EXPECT_LT(halves(hi64), halves(static_cast<i128>(hi64) + 1));
}

TEST(library, version_is_the_headers) {
  EXPECT_EQ(std::string(velmor::version()), std::to_string(VELMOR_VERSION_MAJOR) + "." +
                                                std::to_string(VELMOR_VERSION_MINOR) + "." +
                                                std::to_string(VELMOR_VERSION_PATCH));
}

// Each bad query, alone and in a batch past its first internal batch: the
// exception's type, reason, position counted from the start of the call and
// message; the answers of the internal batches before the bad one's written,
// the rest of `out` left as it was.
TEST(library, bad_queries_alone_and_in_a_batch) {
  const std::vector<std::int64_t> b = {5, 3, -2, 7};
  const std::vector<std::int64_t> m = {1, -1, 0, 2};
  const velmor::index idx(b, m);
  using velmor::query_reason;
  const struct {
    std::int64_t first, last, x;
    query_reason reason;
    const char* says;
  } cases[] = {
      {-1, 2, 0, query_reason::outside, "range [-1, 2) is outside the 4 lines"},
      {0, 5, 0, query_reason::outside, "range [0, 5) is outside the 4 lines"},
      {5, 6, 0, query_reason::outside, "range [5, 6) is outside"},
      {0, -1, 0, query_reason::outside, "range [0, -1) is outside"},
      {5, 5, 0, query_reason::outside, "range [5, 5) is outside"},
      {2, 2, 0, query_reason::empty, "range [2, 2) is empty"},
      {4, 4, 0, query_reason::empty, "range [4, 4) is empty"},
      {3, 1, 0, query_reason::reversed, "range [3, 1) is reversed"},
      {2, 2, max_x + 1, query_reason::empty, "range [2, 2) is empty"},
      {0, 4, -max_x, query_reason::x_outside, "x = -1000000000000000000 is outside -10^18 < x <= 10^18"},
      {0, 4, max_x + 1, query_reason::x_outside, "x = 1000000000000000001 is outside"},
      {0, 4, lo64, query_reason::x_outside, "is outside -10^18"},
      {0, 4, hi64, query_reason::x_outside, "is outside -10^18"},
  };
  // The queries' answers before the bad one, and how far they are written.
  const std::size_t size = idx.batch() + 5000;
  const std::size_t bad = idx.batch() + 1234;
  const std::int64_t good = idx.minimum(0, 4, 1);
  for (const auto& c : cases) {
    std::string what = "[";  // appended to: GCC 12 warns (-Wrestrict) of "[" + a string, wrongly
    what += std::to_string(c.first) + ", " + std::to_string(c.last) + ") at " + std::to_string(c.x);
    const bool outside = c.reason == query_reason::outside;
    // The exception as a query_error of its type (out_of_range for a range
    // outside the lines), with its reason, place and message.
    const auto check = [&](const auto& call, std::size_t position) {
      const auto expect = [&](const auto& e, bool out_of_range) {
        EXPECT_EQ(out_of_range, outside) << what << ": " << e.what();
        EXPECT_EQ(e.reason(), c.reason) << e.what();
        EXPECT_EQ(e.position(), position) << e.what();
        const std::string message = e.what();
        EXPECT_EQ(message.find("velmor::index: query " + std::to_string(position) + ": "), 0u) << message;
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
      };
      try {
        call();
        ADD_FAILURE() << what << ": no exception";
      } catch (const velmor::query_error<std::out_of_range>& e) {
        expect(e, true);
      } catch (const velmor::query_error<std::invalid_argument>& e) {
        expect(e, false);
      }
    };
    check([&] { (void)idx.minimum(c.first, c.last, c.x); }, 0);
    check([&] { (void)idx.minimum_exact(c.first, c.last, c.x); }, 0);
    check([&] { (void)idx.argmin(c.first, c.last, c.x); }, 0);
    std::vector<std::int64_t> first(size, 0);
    std::vector<std::int64_t> last(size, 4);
    std::vector<std::int64_t> x(size, 1);
    first[bad] = c.first;
    last[bad] = c.last;
    x[bad] = c.x;
    std::vector<std::int64_t> out(size, 42);
    check([&] { idx.minimum(first, last, x, out); }, bad);
    const auto written = static_cast<std::ptrdiff_t>(idx.batch());
    EXPECT_EQ(std::count(out.begin(), out.begin() + written, good), written) << what;
    EXPECT_EQ(std::count(out.begin() + written, out.end(), 42), static_cast<std::ptrdiff_t>(size) - written) << what;
    std::vector<velmor::int128> exact(size, velmor::int128{7, 42});
    check([&] { idx.minimum_exact(first, last, x, exact); }, bad);
    EXPECT_EQ(std::count(exact.begin(), exact.begin() + written, halves(good)), written) << what;
    EXPECT_EQ(std::count(exact.begin() + written, exact.end(), velmor::int128{7, 42}),
              static_cast<std::ptrdiff_t>(size) - written)
        << what;
    std::vector<std::int64_t> line(size, 42);
    check([&] { idx.argmin(first, last, x, line); }, bad);
    const std::int64_t good_line = idx.argmin(0, 4, 1);
    EXPECT_EQ(std::count(line.begin(), line.begin() + written, good_line), written) << what;
    EXPECT_EQ(std::count(line.begin() + written, line.end(), 42), static_cast<std::ptrdiff_t>(size) - written) << what;
  }
  // The corners that are fine.
  EXPECT_EQ(idx.minimum(0, 4, max_x), std::min({5 + max_x, 3 - max_x, std::int64_t{-2}, 7 + 2 * max_x}));
  EXPECT_EQ(idx.minimum(3, 4, -max_x + 1), 7 + 2 * (-max_x + 1));
  EXPECT_EQ(idx.argmin(0, 4, max_x), 1);
  EXPECT_EQ(idx.argmin(0, 4, -max_x + 1), 3);
}

// An index moved from is an index of no lines, whatever it was: its calls
// fail as those of an index built from no lines do, and none crashes.
TEST(library, a_moved_from_index_has_no_lines) {
  const std::vector<std::int64_t> b = {5, 3, -2, 7};
  const std::vector<std::int64_t> m = {1, -1, 0, 2};
  const velmor::index none(std::vector<std::int64_t>{}, std::vector<std::int64_t>{});
  velmor::index source(b, m, 2);
  velmor::index moved(std::move(source));
  velmor::index assigned(b, m);
  velmor::index target(b, b);
  target = std::move(assigned);
  EXPECT_EQ(moved.size(), 4u);
  EXPECT_EQ(target.minimum(0, 4, 1), moved.minimum(0, 4, 1));
  for (const velmor::index* gone : {&source, &assigned}) {
    EXPECT_EQ(gone->size(), 0u);
    EXPECT_EQ(gone->threads(), 1u);
    EXPECT_EQ(gone->batch(), none.batch());
    // An empty range, and one outside the lines.
    const struct { std::int64_t first, last; } cases[] = {{0, 0}, {0, 1}};
    for (const auto& c : cases) {
      try {
        (void)gone->minimum(c.first, c.last, 0);
        ADD_FAILURE() << "no exception";
      } catch (const std::logic_error& e) {
        try {
          (void)none.minimum(c.first, c.last, 0);
        } catch (const std::logic_error& want) {
          EXPECT_STREQ(e.what(), want.what());
          EXPECT_EQ(typeid(e), typeid(want));
        }
      }
      EXPECT_THROW((void)gone->minimum_exact(c.first, c.last, 0), std::logic_error);
      EXPECT_THROW((void)gone->argmin(c.first, c.last, 0), std::logic_error);
    }
    std::vector<std::int64_t> q(3000, 0);
    std::vector<std::int64_t> out(3000, 42);
    std::vector<velmor::int128> exact(3000);
    EXPECT_THROW(gone->minimum(q, q, q, out), std::invalid_argument);
    EXPECT_THROW(gone->minimum_exact(q, q, q, exact), std::invalid_argument);
    EXPECT_THROW(gone->argmin(q, q, q, out), std::invalid_argument);
    EXPECT_EQ(std::count(out.begin(), out.end(), 42), 3000);
    gone->minimum({}, {}, {}, {});  // no queries: nothing to fail
  }
}

// An input that overlaps `out` (out = buf[1:], x = buf[:-1]) is read as it
// was before the call: the first query of each internal batch after the
// first would otherwise read an answer of the batch before as its x.
TEST(library, an_input_that_overlaps_out_is_read_as_it_was) {
  const std::vector<std::int64_t> b = {5, 0, 7, -3};
  const std::vector<std::int64_t> m = {0, 1, -2, 3};
  const velmor::index idx(b, m);
  const std::size_t size = 3 * idx.batch() + 10;
  std::vector<std::int64_t> buf(size + 1);
  for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<std::int64_t>(i % 2001) - 1000;
  const std::vector<std::int64_t> first(size, 0);
  const std::vector<std::int64_t> last(size, 4);
  const std::vector<std::int64_t> xs(buf.begin(), buf.end() - 1);
  std::vector<std::int64_t> want(size);
  idx.minimum(first, last, xs, want);
  const std::span<std::int64_t> all(buf);
  idx.minimum(first, last, all.first(size), all.subspan(1));
  EXPECT_TRUE(std::equal(want.begin(), want.end(), buf.begin() + 1));
  // The other way round, out before x in the buffer, and first as the input.
  std::vector<std::int64_t> starts(size + 1, 0);
  const std::vector<std::int64_t> x(size, 3);
  idx.minimum(std::span<const std::int64_t>(starts).subspan(1), last, x, std::span(starts).first(size));
  EXPECT_EQ(std::count(starts.begin(), starts.end() - 1, idx.minimum(0, 4, 3)), static_cast<std::ptrdiff_t>(size));
}

TEST(library, bad_calls) {
  const std::vector<std::int64_t> three = {1, 2, 3};
  const std::vector<std::int64_t> two = {1, 2};
  EXPECT_THROW(velmor::index(three, two), std::invalid_argument);
  const velmor::index none(std::vector<std::int64_t>{}, std::vector<std::int64_t>{});
  EXPECT_EQ(none.size(), 0u);
  EXPECT_THROW((void)none.minimum(0, 0, 0), std::invalid_argument);
  EXPECT_THROW((void)none.minimum(0, 1, 0), std::out_of_range);
  const velmor::index idx(three, three);
  std::vector<std::int64_t> out(2);
  EXPECT_THROW(idx.minimum(three, three, three, out), std::invalid_argument);
  EXPECT_THROW(idx.argmin(three, three, three, out), std::invalid_argument);
  // An exception from `between` ends the call, the first batch answered.
  const std::size_t m = idx.batch() + 1;
  std::vector<std::int64_t> first(m, 0);
  std::vector<std::int64_t> last(m, 3);
  std::vector<std::int64_t> x(m, 2);
  std::vector<std::int64_t> answers(m, 42);
  EXPECT_THROW(idx.minimum(first, last, x, answers, [] { throw std::runtime_error("stop"); }), std::runtime_error);
  EXPECT_EQ(answers[0], 3);
  EXPECT_EQ(answers[m - 1], 42);
  std::fill(answers.begin(), answers.end(), 42);
  EXPECT_THROW(idx.argmin(first, last, x, answers, [] { throw std::runtime_error("stop"); }), std::runtime_error);
  EXPECT_EQ(answers[0], 0);
  EXPECT_EQ(answers[m - 1], 42);
}

// Calls from several threads at once on one index of several threads, each
// thread's answers those of the index alone (under ThreadSanitizer, CI's
// threaded check).
TEST(library_threaded, calls_from_several_threads_at_once) {
  std::mt19937_64 rng(7);
  const lines l = random_lines(5000, 1, rng);
  const queries q = random_queries(5000, 20'000, rng);
  const velmor::index idx(l.intercepts, l.slopes, 4);
  std::vector<std::int64_t> want(q.x.size());
  idx.minimum(q.first, q.last, q.x, want);
  constexpr unsigned callers = 4;
  std::vector<std::vector<std::int64_t>> got(callers, std::vector<std::int64_t>(q.x.size()));
  std::vector<std::vector<velmor::int128>> got_exact(callers, std::vector<velmor::int128>(q.x.size()));
  std::vector<std::int64_t> want_line(q.x.size());
  idx.argmin(q.first, q.last, q.x, want_line);
  std::vector<std::vector<std::int64_t>> got_line(callers, std::vector<std::int64_t>(q.x.size()));
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < callers; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        idx.minimum(q.first, q.last, q.x, got[t]);
        idx.minimum_exact(q.first, q.last, q.x, got_exact[t]);
        idx.argmin(q.first, q.last, q.x, got_line[t]);
        for (std::size_t i = t; i < q.x.size(); i += 1000)
          got[t][i] ^= idx.minimum(q.first[i], q.last[i], q.x[i]) ^ want[i];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (unsigned t = 0; t < callers; ++t) {
    EXPECT_EQ(got[t], want) << "caller " << t;
    EXPECT_EQ(got_line[t], want_line) << "caller " << t;
    for (std::size_t i = 0; i < q.x.size(); ++i) ASSERT_EQ(got_exact[t][i].wrapped(), want[i]) << "caller " << t;
  }
}

}  // namespace
