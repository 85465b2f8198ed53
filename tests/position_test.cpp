// The walk by position (the lowest levels and the end blocks answered in
// order of the queries' lines, the levels above by cursors) on the batches
// whose edges it has: its buckets, the split level, the padding past the last
// line, the end blocks alone; at every split, against the exact minimum.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "envelope/envelope.hpp"
#include "envelope/order.hpp"
#include "envelope/sweep.hpp"
#include "support.hpp"

namespace velmor {
namespace {

// Lines with ties and equal slopes, n not a whole number of blocks, so that
// the last block is short and padding follows it.
std::vector<abc> some_lines(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<abc> line(n);
  for (abc& f : line) {
    f = {static_cast<std::int64_t>(rng() % 41) - 20, static_cast<std::int64_t>(rng() % 2001) - 1000};
  }
  return line;
}

std::int64_t some_x(std::mt19937_64& rng) { return static_cast<std::int64_t>(rng() % 201) - 100; }

// A batch, given the tree (its shape says where nodes and blocks lie).
struct batch_case {
  std::string name;
  std::function<std::vector<query>(const tree&)> make;
  std::size_t lines = 1000;
};

std::uint32_t u32(std::size_t v) { return static_cast<std::uint32_t>(v); }

const std::vector<batch_case>& batches() {
  static const std::vector<batch_case> all = {
      {"one_query",
       [](const tree& tr) {
         return std::vector<query>{{3, u32(tr.size() - 2), 5}};
       }},
      // Every query in one bucket of first lines and one of last lines.
      {"one_bucket",
       [](const tree& tr) {
         std::mt19937_64 rng(1);
         std::vector<query> q(300);
         for (query& u : q) u = {17, u32(tr.size() - 5), some_x(rng)};
         return q;
       }},
      // Every line the first line of a query, and the last line of one.
      {"every_bucket",
       [](const tree& tr) {
         std::mt19937_64 rng(2);
         std::vector<query> q;
         for (std::size_t a = 0; a < tr.size(); ++a) {
           q.push_back({u32(a), u32(a + 1 + rng() % (tr.size() - a)), some_x(rng)});
           q.push_back({0, u32(a + 1), some_x(rng)});
         }
         return q;
       }},
      // Ranges that are exactly one node, on every level: the walk takes
      // its children, and on the split level they are on both sides of it.
      {"exactly_one_node",
       [](const tree& tr) {
         std::mt19937_64 rng(3);
         std::vector<query> q;
         for (unsigned h = 0; h < tr.levels(); ++h) {
           const std::size_t span = std::size_t{1} << (tr.block_bits() + h * tr.fan_bits());
           for (std::size_t from = 0; from < tr.size(); from += span) {
             q.push_back({u32(from), u32(std::min(tr.size(), from + span)), some_x(rng)});
           }
         }
         return q;
       }},
      // Ranges to the last line: the walk takes the blocks up to the
      // padding whole, and the padding nodes answer nothing.
      {"to_the_last_line",
       [](const tree& tr) {
         std::mt19937_64 rng(4);
         std::vector<query> q;
         for (std::size_t a = 0; a < tr.size(); a += 3) q.push_back({u32(a), u32(tr.size()), some_x(rng)});
         return q;
       }},
      // Ranges inside one block, touching neither of its ends, or one.
      {"inside_one_block",
       [](const tree& tr) {
         std::mt19937_64 rng(5);
         const std::size_t block = std::size_t{1} << tr.block_bits();
         std::vector<query> q;
         for (std::size_t from = 0; from + block <= tr.size(); from += block) {
           for (std::size_t a = from; a < from + block; ++a) {
             q.push_back({u32(a), u32(a + 1 + rng() % (from + block - a)), some_x(rng)});
           }
         }
         return q;
       }},
      // Empty and reversed ranges among others: INF, whatever the passes.
      {"empty_ranges",
       [](const tree& tr) {
         std::mt19937_64 rng(6);
         std::vector<query> q;
         for (std::size_t a = 0; a < tr.size(); a += 5) {
           q.push_back({u32(a), u32(a), some_x(rng)});
           q.push_back({u32(a + 1), u32(a), some_x(rng)});
           q.push_back({u32(a / 2), u32(a + 1), some_x(rng)});
         }
         // At the line count itself, a whole number of blocks and of
         // leaves: past the last node of every level.
         q.push_back({u32(tr.size()), u32(tr.size()), some_x(rng)});
         q.push_back({u32(tr.size()), 0, some_x(rng)});
         return q;
       },
       1024},
      // x so large that values leave 64 bits: compared in 128, answered in
      // 64, the cursors' minima kept apart between the passes.
      {"wide_x",
       [](const tree& tr) {
         std::mt19937_64 rng(7);
         std::vector<query> q;
         for (std::size_t a = 0; a < tr.size(); a += 2) {
           const std::int64_t x = INF - static_cast<std::int64_t>(rng() % 1000);
           q.push_back({u32(a), u32(a + 1 + rng() % (tr.size() - a)), rng() % 2 ? x : -x + 1});
         }
         return q;
       }},
  };
  return all;
}

// Shapes with a few levels each: every fan-out over blocks of 1 and of 8.
const std::vector<tree_shape> shapes = {{0, 1}, {3, 1}, {0, 2}, {3, 2}, {0, 3}, {3, 3}};

class position_batches : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {};

TEST_P(position_batches, match_the_exact_minimum_at_every_split) {
  const auto [c, s] = GetParam();
  const batch_case& bc = batches()[c];
  // Large lines for the wide case, so that its values leave 64 bits.
  std::vector<abc> line = some_lines(bc.lines, 10 + c);
  if (bc.name == "wide_x") {
    for (abc& f : line) f.slope *= std::int64_t{1} << 40;
  }
  const tree tr = build(line, shapes[s]);
  const std::vector<query> q = bc.make(tr);
  std::vector<std::int64_t> want(q.size());
  std::vector<wide> exact(q.size());
  std::vector<std::int64_t> want_line(q.size());
  for (std::size_t i = 0; i < q.size(); ++i) {
    const testing::which_brute w = testing::brute_which(line, q[i].a, q[i].b, q[i].x);
    exact[i] = w.value;
    want[i] = reduce(exact[i]);
    want_line[i] = w.line;
  }
  const parallel::team team(3);
  for (unsigned k = 0; k <= tr.levels(); ++k) {
    const std::string where = bc.name + " " + testing::shape_name(shapes[s]) + " position_levels=" + std::to_string(k);
    std::vector<std::int64_t> got(q.size());
    std::vector<wide> got_exact(q.size());
    std::atomic<std::uint64_t> answered{0};
    sweep one(tr, {.position_levels = k});
    one.answer(q, got, &answered);
    EXPECT_EQ(answered.load(), q.size()) << where << ": every answer counted once";
    one.answer_exact(q, got_exact);
    for (std::size_t i = 0; i < q.size(); ++i) {
      ASSERT_EQ(got[i], want[i]) << where << " [" << q[i].a << ", " << q[i].b << ") x=" << q[i].x;
      ASSERT_TRUE(got_exact[i] == exact[i]) << where << " exact [" << q[i].a << ", " << q[i].b << ") x=" << q[i].x;
    }
    parallel_sweep side_by_side(tr, team, q.size(), k);
    std::fill(got.begin(), got.end(), 0);
    answered = 0;
    side_by_side.answer(q, got, team, &answered);
    EXPECT_EQ(answered.load(), q.size()) << where << " on three threads: every answer counted once";
    EXPECT_EQ(got, want) << where << " on three threads";
    // Asked which line: one sweep and three side by side, reduced and exact.
    std::vector<std::int64_t> got_line(q.size());
    answered = 0;
    one.answer(q, got, got_line, &answered);
    EXPECT_EQ(answered.load(), q.size()) << where << " with lines: every answer counted once";
    EXPECT_EQ(got, want) << where << " with lines";
    EXPECT_EQ(got_line, want_line) << where;
    std::fill(got_line.begin(), got_line.end(), 0);
    one.answer_exact(q, got_exact, got_line);
    EXPECT_TRUE(got_exact == exact) << where << " exact with lines";
    EXPECT_EQ(got_line, want_line) << where << " exact";
    std::fill(got_line.begin(), got_line.end(), 0);
    side_by_side.answer(q, got, got_line, team);
    EXPECT_EQ(got, want) << where << " with lines on three threads";
    EXPECT_EQ(got_line, want_line) << where << " on three threads";
    std::fill(got_line.begin(), got_line.end(), 0);
    side_by_side.answer_exact(q, got_exact, got_line, team);
    EXPECT_TRUE(got_exact == exact) << where << " exact with lines on three threads";
    EXPECT_EQ(got_line, want_line) << where << " exact on three threads";
    // Each answer and its line side by side, the pairs the passes keep.
    std::vector<answer_line> pairs(q.size(), {0, 0});
    answered = 0;
    one.answer(q, pairs, &answered);
    EXPECT_EQ(answered.load(), q.size()) << where << " in pairs: every answer counted once";
    for (std::size_t i = 0; i < q.size(); ++i) {
      ASSERT_EQ(pairs[i].value, want[i]) << where << " in pairs [" << q[i].a << ", " << q[i].b << ") x=" << q[i].x;
      ASSERT_EQ(pairs[i].line, want_line[i]) << where << " in pairs [" << q[i].a << ", " << q[i].b << ") x=" << q[i].x;
    }
    std::fill(pairs.begin(), pairs.end(), answer_line{0, 0});
    answered = 0;
    side_by_side.answer(q, pairs, team, &answered);
    EXPECT_EQ(answered.load(), q.size()) << where << " in pairs on three threads: every answer counted once";
    for (std::size_t i = 0; i < q.size(); ++i) {
      ASSERT_EQ(pairs[i].value, want[i]) << where << " in pairs on three threads, query " << i;
      ASSERT_EQ(pairs[i].line, want_line[i]) << where << " in pairs on three threads, query " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(batches, position_batches,
                         ::testing::Combine(::testing::Range<std::size_t>(0, batches().size()),
                                            ::testing::Range<std::size_t>(0, shapes.size())),
                         [](const auto& info) {
                           return batches()[std::get<0>(info.param)].name + "_" +
                                  testing::shape_name(shapes[std::get<1>(info.param)]);
                         });

// The passes' order: by bucket of first (or last) lines, by index within a
// bucket, every query once, empty ranges in bucket 0, the same on any team.
TEST(position_order, buckets_of_lines) {
  std::mt19937_64 rng(8);
  const std::size_t n = 5'000'000;  // more lines than buckets: a shift of 1
  const unsigned shift = 1;
  ASSERT_GT(n >> shift, line_buckets / 2);
  std::vector<query> q(100'000);
  for (query& u : q) {
    const auto a = static_cast<std::uint32_t>(rng() % n);
    u = {a, rng() % 10 == 0 ? a : static_cast<std::uint32_t>(a + 1 + rng() % (n - a)), 0};
  }
  for (const bool by_last : {false, true}) {
    batch_order one;
    order_by_line(q, by_last, shift, one, parallel::one());
    ASSERT_EQ(one.keys.size(), q.size());
    std::vector<bool> seen(q.size());
    for (std::size_t j = 0; j < one.keys.size(); ++j) {
      const std::uint64_t key = one.keys[j];
      const std::size_t i = key & 0xffffffffu;
      ASSERT_FALSE(seen[i]) << "query " << i << " twice";
      seen[i] = true;
      const query& u = q[i];
      const std::uint64_t bucket = u.a >= u.b ? 0 : (by_last ? u.b - 1 : u.a) >> shift;
      ASSERT_EQ(key >> 32, bucket) << "query " << i;
      if (j > 0) {
        ASSERT_LT(one.keys[j - 1], key) << "by bucket, then by index";
      }
    }
    batch_order three;
    order_by_line(q, by_last, shift, three, parallel::team(3));
    EXPECT_EQ(three.keys, one.keys) << "on three threads";
  }
}

// What a parallel_sweep holds stays within bytes_bound at every split, and
// the levels by position keep no cursors.
TEST(position_memory, within_the_bound_at_every_split) {
  std::mt19937_64 rng(9);
  std::vector<abc> line(70'000);
  for (abc& f : line) {
    f = {static_cast<std::int64_t>(rng() % 2'000'001) - 1'000'000, static_cast<std::int64_t>(rng() % 2'000'001)};
  }
  const tree tr = build(line, parallel::one());
  // One batch compared in 64 bits and one in 128 (x beyond the exact range).
  std::vector<query> narrow(70'000);
  std::vector<query> wide_x(70'000);
  for (std::size_t i = 0; i < narrow.size(); ++i) {
    const auto a = static_cast<std::uint32_t>(rng() % line.size());
    const auto b = static_cast<std::uint32_t>(a + 1 + rng() % (line.size() - a));
    narrow[i] = {a, b, static_cast<std::int64_t>(rng() % 1000)};
    wide_x[i] = {a, b, INF - static_cast<std::int64_t>(rng() % 1000)};
  }
  ASSERT_GT(wide_x[0].x, tr.exact_x()) << "the wide batch must be compared in 128 bits";
  std::vector<std::int64_t> out(narrow.size());
  for (const unsigned threads : {1u, 3u}) {
    const parallel::team team(threads);
    std::optional<std::size_t> all_cursors;
    for (const unsigned k : {0u, 1u, tr.levels()}) {
      const std::string where = std::to_string(threads) + " threads, position_levels=" + std::to_string(k);
      parallel_sweep sw(tr, team, narrow.size(), k);
      sw.answer(narrow, out, team);
      sw.answer(wide_x, out, team);
      const std::size_t bound = parallel_sweep::bytes_bound(tr.t().size(), narrow.size(), sw.sweeps());
      EXPECT_LE(sw.bytes(), bound) << where;
      // Asked which line, both widths: the pairs kept between the passes too.
      parallel_sweep lines(tr, team, narrow.size(), k);
      std::vector<std::int64_t> line(narrow.size());
      lines.answer(narrow, out, line, team);
      lines.answer(wide_x, out, line, team);
      std::vector<answer_line> pairs(narrow.size());
      lines.answer(narrow, pairs, team);
      lines.answer(wide_x, pairs, team);
      EXPECT_LE(lines.bytes(), parallel_sweep::bytes_bound(tr.t().size(), narrow.size(), lines.sweeps(), true))
          << where << ", asked which line";
      if (k == 0) {
        all_cursors = sw.bytes();
      } else if (k == tr.levels() && threads > 1) {
        // No cursor at all: three sweeps' cursors are more than the minima
        // kept between the passes.
        EXPECT_LT(sw.bytes(), *all_cursors) << where;
      }
    }
  }
}

}  // namespace
}  // namespace velmor
