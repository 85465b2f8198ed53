// The tree against the exact minimum, through both query paths: `get` and the
// batched sweep, on random lines with ties, equal slopes, large magnitudes and
// values that leave 64 bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "envelope/envelope.hpp"
#include "envelope/sweep.hpp"
#include "support.hpp"

namespace velmor {
namespace {

struct regime {
  std::string name;
  std::int64_t slope;      // slopes in [-slope, slope]
  std::int64_t intercept;  // intercepts in [-intercept, intercept]
  std::int64_t x;          // x in [-x, x]
  bool extremes = false;   // slopes and intercepts mostly from the edges of 64 bits
};

// The first regimes keep |slope| * |x| + |intercept| below 2^63, so that the
// 64-bit path answers them; the last ones make values leave 64 bits.
const std::vector<regime> regimes = {
    {"tiny", 2, 3, 4},  // many ties and equal slopes
    {"small", 20, 100, 50},
    {"wide", 1'000'000'000, 1'000'000'000, 1'000'000},
    {"large_intercepts", 1 << 20, std::int64_t{1} << 61, std::int64_t{1} << 31},
    {"large_slopes", std::int64_t{1} << 30, std::int64_t{1} << 30, std::int64_t{1} << 31},
    {"near_limits", (std::int64_t{1} << 31) - 1, (std::int64_t{1} << 62) - 1, std::int64_t{1} << 31},
    {"overflowing", std::int64_t{1} << 40, std::int64_t{1} << 62, (std::int64_t{1} << 31) + 1},
    {"extremes", 0, 0, (std::int64_t{1} << 31) + 1, true},
    {"extremes_wide_x", 0, 0, INF - 1, true},
};

// 0, +-1, +-2^62, +-(2^63 - 1), -2^63 or any 64-bit value.
std::int64_t extreme(std::mt19937_64& rng) {
  static const std::int64_t edges[] = {0,         1,          -1,       std::int64_t{1} << 62, -(std::int64_t{1} << 62),
                                       INT64_MAX, -INT64_MAX, INT64_MIN};
  const auto pick = static_cast<std::size_t>(rng() % 10);
  return pick < 8 ? edges[pick] : static_cast<std::int64_t>(rng());
}

std::int64_t uniform(std::mt19937_64& rng, std::int64_t lo, std::int64_t hi) {
  return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
}

class differential : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {};

TEST_P(differential, get_and_sweep_match_brute_force) {
  const auto [which, form] = GetParam();
  const regime& g = regimes[which];
  std::mt19937_64 rng(1000 * which + form);
  for (int round = 0; round < 40; ++round) {
    const auto n = static_cast<std::size_t>(uniform(rng, 1, round < 20 ? 40 : 700));
    std::vector<abc> line(n);
    for (abc& f : line) {
      f = g.extremes ? abc{extreme(rng), extreme(rng)}
                     : abc{uniform(rng, -g.slope, g.slope), uniform(rng, -g.intercept, g.intercept)};
    }
    const tree tr = build(line, testing::tree_shapes()[form]);
    std::vector<query> qs(300);
    for (std::size_t j = 0; j < qs.size(); ++j) {
      auto a = uniform(rng, 0, static_cast<std::int64_t>(n));
      auto b = uniform(rng, 0, static_cast<std::int64_t>(n));
      if (a > b) std::swap(a, b);
      // Ranges from the first line and to the last, which the walk takes whole.
      if (j % 7 == 0) a = 0;
      if (j % 5 == 0) b = static_cast<std::int64_t>(n);
      // Now and then x at the edge of its range.
      const std::int64_t x = j % 11 == 0 ? (j % 2 ? g.x : -g.x) : uniform(rng, -g.x, g.x);
      qs[j] = {static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b), x};
    }
    std::vector<testing::which_brute> which(qs.size());
    for (std::size_t i = 0; i < qs.size(); ++i) {
      const query& q = qs[i];
      ASSERT_EQ(get(tr, q.a, q.b, q.x), testing::brute(line, q.a, q.b, q.x))
          << g.name << " n=" << n << " [" << q.a << ", " << q.b << ") x=" << q.x;
      which[i] = testing::brute_which(line, q.a, q.b, q.x);
      const which_min w = get_which(tr, q.a, q.b, q.x);
      ASSERT_EQ(w.line, which[i].line) << g.name << " n=" << n << " [" << q.a << ", " << q.b << ") x=" << q.x;
      ASSERT_EQ(w.value, reduce(which[i].value)) << g.name << " n=" << n << " [" << q.a << ", " << q.b << ") x=" << q.x;
    }
    // Every split of the levels between the cursors and the passes by
    // position: none, each level in between, and all of them.
    for (unsigned k = 0; k <= tr.levels(); ++k) {
      const std::string where = g.name + " n=" + std::to_string(n) + " position_levels=" + std::to_string(k);
      std::vector<std::int64_t> got(qs.size());
      std::vector<wide> exact(qs.size());
      sweep sw(tr, {.position_levels = k});
      sw.answer(qs, got);
      sweep(tr, {.position_levels = k}).answer_exact(qs, exact);
      for (std::size_t i = 0; i < qs.size(); ++i) {
        const query& q = qs[i];
        ASSERT_EQ(got[i], testing::brute(line, q.a, q.b, q.x)) << where << " [" << q.a << ", " << q.b << ") x=" << q.x;
        ASSERT_TRUE(exact[i] == testing::brute_exact(line, q.a, q.b, q.x))
            << where << " exact [" << q.a << ", " << q.b << ") x=" << q.x;
      }
      // The same cursors serve a second batch that starts over at small x,
      // asked which line, and the exact minima's lines.
      std::vector<std::int64_t> again(qs.size());
      std::vector<std::int64_t> lines(qs.size());
      sw.answer(std::span(qs).first(qs.size() / 2), std::span(again).first(qs.size() / 2),
                std::span(lines).first(qs.size() / 2));
      for (std::size_t i = 0; i < qs.size() / 2; ++i) {
        ASSERT_EQ(again[i], got[i]) << where;
        ASSERT_EQ(lines[i], which[i].line) << where << " [" << qs[i].a << ", " << qs[i].b << ") x=" << qs[i].x;
      }
      // A plain batch between batches asked which line moves the cursors
      // without their lines.
      sw.answer(qs, again);
      sw.answer(qs, again, lines);
      for (std::size_t i = 0; i < qs.size(); ++i) {
        ASSERT_EQ(lines[i], which[i].line)
            << where << " after a plain batch [" << qs[i].a << ", " << qs[i].b << ") x=" << qs[i].x;
      }
      // The same into pairs, after a plain batch again.
      std::vector<answer_line> pairs(qs.size());
      sw.answer(qs, again);
      sw.answer(qs, pairs);
      for (std::size_t i = 0; i < qs.size(); ++i) {
        ASSERT_EQ(pairs[i].line, which[i].line)
            << where << " in pairs [" << qs[i].a << ", " << qs[i].b << ") x=" << qs[i].x;
        ASSERT_EQ(pairs[i].value, again[i]) << where << " in pairs";
      }
      sweep(tr, {.position_levels = k}).answer_exact(qs, exact, lines);
      for (std::size_t i = 0; i < qs.size(); ++i) {
        ASSERT_EQ(lines[i], which[i].line) << where << " exact [" << qs[i].a << ", " << qs[i].b << ") x=" << qs[i].x;
        ASSERT_TRUE(exact[i] == which[i].value) << where << " exact with lines";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(regimes, differential,
                         ::testing::Combine(::testing::Range<std::size_t>(0, regimes.size()),
                                            ::testing::Range<std::size_t>(0, testing::tree_shapes().size())),
                         [](const auto& info) {
                           return regimes[std::get<0>(info.param)].name + "_" +
                                  testing::shape_name(testing::tree_shapes()[std::get<1>(info.param)]);
                         });

// Built on several threads and answered on several threads at once, the tree
// gives the same answers as on one.
TEST(threaded_tree, build_and_answer_as_on_one_thread) {
  std::mt19937_64 rng(3);
  for (const std::size_t n : {std::size_t{1}, std::size_t{9}, std::size_t{1000}, std::size_t{70'000}}) {
    std::vector<abc> line(n);
    for (std::size_t i = 0; i < n; ++i) {
      line[i] =
          i % 2 ? abc{extreme(rng), extreme(rng)} : abc{uniform(rng, -1000, 1000), uniform(rng, -1'000'000, 1'000'000)};
    }
    // Enough queries for the batch's sort to be split among the threads.
    std::vector<query> qs(70'000);
    for (query& q : qs) {
      auto a = static_cast<std::uint32_t>(uniform(rng, 0, static_cast<std::int64_t>(n)));
      auto b = static_cast<std::uint32_t>(uniform(rng, 0, static_cast<std::int64_t>(n)));
      if (a > b) std::swap(a, b);
      q = {a, b, uniform(rng, -(std::int64_t{1} << 31) - 1, (std::int64_t{1} << 31) + 1)};
    }
    // The exact minima of every 13th query, by brute force once: every tree
    // and split below is held to them.
    std::vector<wide> exact_minima;
    for (std::size_t i = 0; i < qs.size(); i += 13) {
      exact_minima.push_back(testing::brute_exact(line, qs[i].a, qs[i].b, qs[i].x));
    }
    for (unsigned fan = 1; fan <= max_fan_bits; ++fan) {
      const tree_shape form{default_block_bits, fan};
      const tree one = build(line, form);
      std::vector<std::int64_t> want(qs.size());
      std::vector<std::int64_t> want_line(qs.size());
      sweep(one).answer(qs, want);
      {
        std::vector<std::int64_t> value(qs.size());
        sweep(one).answer(qs, value, want_line);
        ASSERT_EQ(value, want) << "asked which line";
      }
      for (const unsigned threads : {1u, 2u, 3u, 8u}) {
        const parallel::team team(threads);
        const tree tr = build(line, form, team);
        const std::string where =
            "n=" + std::to_string(n) + " threads=" + std::to_string(threads) + " " + testing::shape_name(form);
        ASSERT_EQ(tr.entries(), one.entries()) << where;
        for (std::size_t v = 1; v < tr.t().size(); ++v) {
          const hull_view h = tr.t()[v].hull;
          const hull_view g = one.t()[v].hull;
          ASSERT_TRUE(
              std::equal(h.begin(), h.end(), g.begin(), g.end(),
                         [](const entry& p, const entry& q) { return p.first == q.first && p.second == q.second; }))
              << "node " << v << " " << where;
        }
        // The machine's split of the levels between the cursors and the
        // passes by position, none and all, and on three threads every split.
        std::vector<std::optional<unsigned>> splits = {std::nullopt, 0u, tr.levels()};
        for (unsigned k = 1; threads == 3 && k < tr.levels(); ++k) splits.emplace_back(k);
        for (const std::optional<unsigned> k : splits) {
          const std::string split = where + " position_levels=" + (k ? std::to_string(*k) : "machine's");
          parallel_sweep sw(tr, team, qs.size(), k);
          std::vector<std::int64_t> got(qs.size());
          sw.answer(qs, got, team);
          ASSERT_EQ(got, want) << split;
          sw.answer(std::span(qs).first(777), std::span(got).first(777), team);
          ASSERT_TRUE(std::equal(want.begin(), want.begin() + 777, got.begin()))
              << "a second, smaller batch, " << split;
          std::vector<wide> exact(qs.size());
          sw.answer_exact(qs, exact, team);
          for (std::size_t i = 0; i < qs.size(); i += 13) {
            ASSERT_TRUE(exact[i] == exact_minima[i / 13]) << i << " exact, " << split;
          }
          std::vector<std::int64_t> lines(qs.size());
          sw.answer(qs, got, lines, team);
          ASSERT_EQ(got, want) << "asked which line, " << split;
          ASSERT_EQ(lines, want_line) << split;
          std::fill(lines.begin(), lines.end(), 0);
          sw.answer_exact(qs, exact, lines, team);
          ASSERT_EQ(lines, want_line) << "exact, " << split;
          std::vector<answer_line> pairs(qs.size());
          sw.answer(qs, pairs, team);
          for (std::size_t i = 0; i < qs.size(); ++i) {
            ASSERT_EQ(pairs[i].value, want[i]) << "in pairs, " << split << ", query " << i;
            ASSERT_EQ(pairs[i].line, want_line[i]) << "in pairs, " << split << ", query " << i;
          }
        }
      }
      for (std::size_t i = 0; i < qs.size(); i += 97) {
        ASSERT_EQ(want[i], testing::brute(line, qs[i].a, qs[i].b, qs[i].x)) << i << " " << testing::shape_name(form);
        ASSERT_EQ(want_line[i], testing::brute_which(line, qs[i].a, qs[i].b, qs[i].x).line)
            << i << " " << testing::shape_name(form);
      }
    }
  }
}

TEST(sweep, x_spread_wider_than_32_bits) {
  std::vector<abc> line;
  for (int i = 0; i < 50; ++i) line.push_back({i % 7 - 3, (i * 31) % 11});
  const tree tr = build_binary(line);
  const std::vector<query> qs = {
      {0, 50, -(std::int64_t{1} << 40)}, {3, 40, std::int64_t{1} << 40}, {10, 10, 0}, {5, 6, 7}};
  std::vector<std::int64_t> got(qs.size());
  sweep(tr).answer(qs, got);
  for (std::size_t i = 0; i < qs.size(); ++i) EXPECT_EQ(got[i], testing::brute(line, qs[i].a, qs[i].b, qs[i].x));
  std::vector<std::int64_t> side_by_side(qs.size());
  const parallel::team team(3);
  parallel_sweep(tr, team, qs.size()).answer(qs, side_by_side, team);
  EXPECT_EQ(side_by_side, got) << "on three threads";
  // Answered one by one, with their lines.
  std::vector<std::int64_t> lines(qs.size());
  for (const unsigned threads : {1u, 3u}) {
    const parallel::team some(threads);
    parallel_sweep(tr, some, qs.size()).answer(qs, side_by_side, lines, some);
    EXPECT_EQ(side_by_side, got) << threads << " threads, asked which line";
    std::vector<answer_line> pairs(qs.size());
    parallel_sweep(tr, some, qs.size()).answer(qs, pairs, some);
    for (std::size_t i = 0; i < qs.size(); ++i) {
      EXPECT_EQ(lines[i], testing::brute_which(line, qs[i].a, qs[i].b, qs[i].x).line) << i << ", " << threads;
      EXPECT_EQ(pairs[i].line, lines[i]) << i << ", " << threads << ", in pairs";
      EXPECT_EQ(pairs[i].value, got[i]) << i << ", " << threads << ", in pairs";
    }
  }
}

TEST(sweep, many_lines_beyond_the_old_capacity) {
  // 250,000 lines: more than the 100,010 that fixed arrays once held.
  std::mt19937_64 rng(7);
  std::vector<abc> line(250'000);
  for (abc& f : line) f = {uniform(rng, -1'000'000'000, 1'000'000'000), uniform(rng, -1'000'000'000, 1'000'000'000)};
  const tree tr = build_binary(line);
  std::vector<query> qs(2000);
  for (std::size_t i = 0; i < qs.size(); ++i) {
    const auto a = static_cast<std::uint32_t>(uniform(rng, 0, 249'999));
    // Short and long ranges, some reaching the last line.
    const auto b = static_cast<std::uint32_t>(
        i % 3 == 0 ? 250'000 : uniform(rng, a + 1, std::min<std::int64_t>(a + (i % 2 ? 20 : 250'000), 250'000)));
    qs[i] = {a, b, uniform(rng, -1'000'000, 1'000'000)};
  }
  std::vector<std::int64_t> got(qs.size());
  sweep(tr).answer(qs, got);
  for (std::size_t i = 0; i < qs.size(); ++i) {
    ASSERT_EQ(got[i], testing::brute(line, qs[i].a, qs[i].b, qs[i].x)) << i;
    ASSERT_EQ(get(tr, qs[i].a, qs[i].b, qs[i].x), got[i]) << i;
  }
}

}  // namespace
}  // namespace velmor
