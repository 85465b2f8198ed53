// The run with --which against a naive twin (every line of the range in 128
// bits, the smallest number among the exact minima), on tables full of ties:
// each answer `VALUE LINE`, the same on 1, 3 and 8 threads and for every split
// of the levels between cursors and positions; and without it the values
// alone, as the twin gives them. And the writer's `VALUE LINE` on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "envelope/envelope.hpp"
#include "parallel/parallel.hpp"
#include "reading/format.hpp"
#include "run/run.hpp"
#include "support.hpp"
#include "writing/output.hpp"

namespace velmor {
namespace {

constexpr std::int64_t lo64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t hi64 = std::numeric_limits<std::int64_t>::max();
// The x that k = -2^31 and k = 2^31 - 1 ask at: the command's widest.
constexpr std::int64_t x_first = std::int64_t{std::numeric_limits<std::int32_t>::min()} - 1;
constexpr std::int64_t x_last = std::int64_t{std::numeric_limits<std::int32_t>::max()} - 1;

// Lines and the x their queries ask at.
struct tie_table {
  std::string name;
  std::vector<abc> line;
  std::vector<std::int64_t> xs;
  std::size_t random_queries = 0;  // beside every range at every x: random ones, to fill batches
};

void PrintTo(const tie_table& t, std::ostream* os) { *os << t.name; }

// Lines of slopes `slopes` through the point (x, y): y - s x for slope s.
std::vector<abc> through(std::int64_t x, std::int64_t y, const std::vector<std::int64_t>& slopes) {
  std::vector<abc> line;
  for (const std::int64_t s : slopes) line.push_back({s, y - s * x});
  return line;
}

std::vector<tie_table> tables() {
  std::mt19937_64 rng(32);
  const auto pick = [&rng](const std::vector<abc>& from, std::size_t n) {
    std::vector<abc> line(n);
    for (abc& f : line) f = from[rng() % from.size()];
    return line;
  };
  std::vector<tie_table> all;
  // The same few lines over and over: every minimum met by copies.
  all.push_back({"duplicates", pick({{0, 5}, {1, -3}, {-1, 2}, {0, 5}, {2, -9}}, 48), {-4, -1, 0, 1, 2, 3, 7}});
  // Lines through (3, 5) and through (-7, 11), where the middle slopes are
  // dropped from the hulls though they meet the minimum there.
  {
    std::vector<abc> line = through(3, 5, {-3, -2, -1, 0, 1, 2, 3, 1, -2, 0});
    const std::vector<abc> more = through(-7, 11, {4, 2, 0, -2, -4, 0, 2});
    line.insert(line.end(), more.begin(), more.end());
    std::shuffle(line.begin(), line.end(), rng);
    line.resize(line.size() + 20);
    std::copy(line.begin(), line.begin() + 20, line.end() - 20);
    all.push_back({"concurrent_at_integer_points", line, {-8, -7, -6, 2, 3, 4, 0}});
  }
  // One slope, few intercepts; then two slopes.
  all.push_back({"equal_slopes", pick({{7, -1}, {7, 0}, {7, 1}, {-7, 0}, {-7, 1}}, 40), {-2, -1, 0, 1, 2}});
  // -s x + s (s - 1) / 2: each meets the next at the integer x = s and is on
  // every hull above it (the wide tree), shuffled so that numbers decide.
  {
    std::vector<abc> line;
    for (int i = 0; i < 600; ++i) {
      const auto s = static_cast<std::int64_t>(rng() % 200);
      line.push_back({-s, s * (s - 1) / 2});
    }
    all.push_back({"neighbours_meet_at_integers", line, {0, 1, 57, 100, 199, 200, -1}, 150'000});
  }
  // The 64-bit limits: minima beyond 64 bits, wrapped values that are equal
  // though the exact ones are not.
  all.push_back({"limits_of_64_bits",
                 pick({{lo64, lo64},
                       {lo64, hi64},
                       {hi64, lo64},
                       {hi64, hi64},
                       {0, lo64},
                       {0, hi64},
                       {-1, 0},
                       {1, 0},
                       {0, 0},
                       {std::int64_t{1} << 32, 0}},
                      40),
                 {x_first, -1, 0, 1, x_last}});
  // Lines that meet at the command's first and last x.
  {
    std::vector<abc> line = through(x_last, -4, {-3, 0, 5, -3, 2, 0});
    const std::vector<abc> more = through(x_first, 9, {1, -1, 0, 3, 1});
    line.insert(line.begin() + 2, more.begin(), more.end());
    all.push_back({"meeting_at_the_edges_of_x", line, {x_first, x_first + 1, x_last - 1, x_last}});
  }
  return all;
}

// A run's velmor.in and what velmor.out holds with --which and without.
struct expected_run {
  std::string in;
  std::string which;
  std::string plain;
};

// Queries `l r k` of every range (and ranges clipped to some lines or to
// none) at every x of the table, then its random ones; each answer from the
// twin.
expected_run expect(const tie_table& t) {
  const auto n = static_cast<std::int32_t>(t.line.size());
  struct lrk {
    std::int32_t l, r, k;
  };
  std::vector<lrk> q;
  for (const std::int64_t x : t.xs) {
    const auto k = static_cast<std::int32_t>(x + 1);
    for (std::int32_t l = 1; l <= n; ++l) {
      for (std::int32_t r = l; r <= n; ++r) {
        if (n <= 60 || (l * 7 + r) % 97 == 0) q.push_back({l, r, k});
      }
    }
    // Clipped to the lines, and to nothing.
    for (const lrk c : {lrk{-5, 3, k}, lrk{2, n + 9, k}, lrk{n + 1, n + 4, k}, lrk{4, 2, k}, lrk{0, 0, k},
                        lrk{std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), k}})
      q.push_back(c);
  }
  std::mt19937_64 rng(t.line.size());
  for (std::size_t j = 0; j < t.random_queries; ++j) {
    const auto l = static_cast<std::int32_t>(rng() % static_cast<std::uint64_t>(n + 2));
    const auto r = static_cast<std::int32_t>(rng() % static_cast<std::uint64_t>(n + 2));
    q.push_back({std::min(l, r), std::max(l, r), static_cast<std::int32_t>(t.xs[rng() % t.xs.size()] + 1)});
  }
  expected_run e;
  e.in = std::to_string(n) + "\n";
  for (const abc f : t.line) e.in += std::to_string(f.intercept) + " " + std::to_string(f.slope) + "\n";
  e.in += std::to_string(q.size()) + "\n";
  for (const lrk c : q) {
    e.in += std::to_string(c.l) + " " + std::to_string(c.r) + " " + std::to_string(c.k) + "\n";
    const query z = convert(c.l, c.r, c.k, t.line.size());
    const std::string value = std::to_string(testing::brute(t.line, z.a, z.b, z.x));
    e.plain += value + "\n";
    e.which += value + " " + std::to_string(testing::brute_which(t.line, z.a, z.b, z.x).line + 1) + "\n";
  }
  return e;
}

class which_run : public testing::scratch_dir, public ::testing::WithParamInterface<tie_table> {};

TEST_P(which_run, each_answer_names_the_smallest_line_that_gives_it) {
  const expected_run e = expect(GetParam());
  write("velmor.in", e.in);
  const run_files files{.in = (dir / "velmor.in").string(), .out = (dir / "velmor.out").string()};
  for (const unsigned threads : {1u, 3u, 8u}) {
    // The machine's split, every level by cursor, every level by position.
    for (const unsigned levels : {machine_split, 0u, 1u, 99u}) {
      const std::string what = std::to_string(threads) + " threads, levels " + std::to_string(levels);
      run(files, {.threads = threads, .position_levels = levels, .one_thread_below = 0, .which = true});
      ASSERT_EQ(read("velmor.out"), e.which) << what;
      if (levels == machine_split) {
        run(files, {.threads = threads, .one_thread_below = 0});
        ASSERT_EQ(read("velmor.out"), e.plain) << what << ", without --which";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ties, which_run, ::testing::ValuesIn(tables()),
                         [](const auto& info) { return info.param.name; });

// Values of every width with lines from none (-1, written 0) to the last a
// tree takes, put in batches of uneven sizes: on one thread (the buffer
// written out as it fills) and on teams (the text made in parts, more values
// than one round of parts takes), the same text.
class which_writer : public testing::scratch_dir {};

TEST_F(which_writer, writes_value_space_line) {
  std::mt19937_64 rng(5);
  const std::int64_t values_at_edges[] = {lo64, lo64 + 1, -1, 0, 1, INF, hi64};
  const std::int64_t lines_at_edges[] = {-1, 0, 1, std::numeric_limits<std::int32_t>::max() - 1};
  std::vector<answer_line> answers(700'000);
  std::string want;
  for (answer_line& a : answers) {
    a.value = rng() % 3 == 0 ? values_at_edges[rng() % 7] : static_cast<std::int64_t>(rng()) >> (rng() % 64);
    a.line = rng() % 3 == 0 ? lines_at_edges[rng() % 4] : static_cast<std::int64_t>(rng() % 2'000'000'000);
    want += std::to_string(a.value) + " " + std::to_string(a.line + 1) + "\n";
  }
  const std::string path = (dir / "velmor.out").string();
  for (const unsigned threads : {1u, 3u, 8u}) {
    const parallel::team team(threads);
    {
      output out(path, team);
      for (std::size_t done = 0, size = 1; done < answers.size(); done += size, size = size * 7 + 13) {
        size = std::min(size, answers.size() - done);
        out.put(std::span<const answer_line>(answers).subspan(done, size));
      }
      out.commit();
    }
    EXPECT_EQ(read("velmor.out"), want) << threads << " threads";
  }
}

}  // namespace
}  // namespace velmor
