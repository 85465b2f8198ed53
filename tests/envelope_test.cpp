// The hulls that the construction leaves, judged by the answers they give: the
// worked cases whose boundaries decide an answer, every boundary of every node
// probed against trying every line, and the invariants that the cursors rely on.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "envelope/envelope.hpp"
#include "envelope/range.hpp"
#include "envelope/sweep.hpp"
#include "support.hpp"

namespace velmor {
namespace {

constexpr std::int64_t two35 = std::int64_t{1} << 35;

struct probe {
  std::int64_t x;
  std::int64_t want;  // smallest value over all lines, worked out by hand
};

struct shape {
  std::string name;
  std::vector<abc> line;  // {slope, intercept}
  std::vector<probe> probes;
};

const std::vector<shape>& shapes() {
  static const std::vector<shape> all = {
      {"single_line", {{-2, 7}}, {{0, 7}, {3, 1}}},
      // Boundary 5: line 1 up to x = 5 (a tie there), line 0 above.
      {"two_lines", {{0, 5}, {1, 0}}, {{3, 3}, {5, 5}, {6, 5}, {-100, -100}}},
      {"identical_lines", {{3, 3}, {3, 3}}, {{0, 3}, {2, 9}}},
      {"equal_slopes", {{4, 1}, {4, 2}, {4, 3}}, {{0, 1}, {10, 41}}},
      // All three meet at x = 2: the middle line is chosen nowhere.
      {"three_through_one_point", {{0, 0}, {1, -2}, {2, -4}}, {{1, -2}, {2, 0}, {3, 0}}},
      // Crossing at x = -0.5: boundary -1, not 0.
      {"crossing_at_negative_fraction", {{0, 0}, {2, 1}}, {{-1, -1}, {0, 0}}},
      // The quotient 10^6 - 2^-35 rounds to 10^6 in floating point; the exact
      // floor is 999,999.
      {"rounding_trap", {{0, 0}, {two35, 1 - 1'000'000 * two35}}, {{1'000'000, 0}, {999'999, 1 - two35}}},
      // Crossing at 8 * 10^18, past INF: the steeper line is the minimum everywhere.
      {"crossing_beyond_inf",
       {{0, 4 * INF}, {1, -4 * INF}},
       {{0, -4 * INF}, {1'000'000, 1'000'000 - 4 * INF}, {INF, -3 * INF}}},
      // Crossing at -8 * 10^18, below -INF: the steeper line is never the minimum.
      {"crossing_below_minus_inf", {{0, -4 * INF}, {1, 4 * INF}}, {{0, -4 * INF}, {-1'000'000, -4 * INF}}},
      // Intercepts 2^64 - 1 apart: the difference needs more than 64 bits.
      {"intercepts_at_the_limits", {{0, INT64_MAX}, {1, INT64_MIN}}, {{0, INT64_MIN}}},
      {"slopes_far_apart", {{INT64_MAX, 0}, {INT64_MIN, 0}}, {{0, 0}, {1, INT64_MIN}, {-1, -INT64_MAX}}},
      {"middle_line_dominated", {{-1, 0}, {0, 10}, {1, 0}}, {{5, -5}, {-5, -5}, {0, 0}}},
      {"envelope_of_four", {{0, 0}, {-2, 1}, {-4, 4}, {-6, 9}}, {{0, 0}, {1, -1}, {2, -4}, {3, -9}, {10, -51}}},
      // A boundary whose quotient needs 128 bits and is negative: the floor,
      // not the truncation toward 0 (which would be one entry off there).
      {"negative_quotient_in_128_bits",
       {{0, -4611686018427387909}, {8589934593, 4611686018427387904}},
       {{-1073741823, -4611686018427387909}}},
  };
  return all;
}

class hull_shape : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {};

TEST_P(hull_shape, answers_at_the_worked_points_and_every_boundary) {
  const auto [index, form] = GetParam();
  const shape& s = shapes()[index];
  const tree tr = build(s.line, testing::tree_shapes()[form]);
  const auto n = static_cast<std::int64_t>(s.line.size());
  for (const probe& p : s.probes) {
    EXPECT_EQ(testing::brute(s.line, 0, n, p.x), p.want) << s.name << " (the table itself) at x = " << p.x;
    EXPECT_EQ(get(tr, 0, n, p.x), p.want) << s.name << " at x = " << p.x;
  }
  // Around every boundary of every node, over that node's lines: where the
  // choice changes, an entry one off shows.
  for (const node& nd : tr.t()) {
    for (const entry& e : nd.hull) {
      for (const std::int64_t x : {e.first - 1, e.first, e.first + 1}) {
        if (x <= -INF || x > INF) continue;
        EXPECT_EQ(get(tr, nd.lo, nd.hi, x), testing::brute(s.line, nd.lo, nd.hi, x))
            << s.name << " lines [" << nd.lo << ", " << nd.hi << ") at x = " << x;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(shapes, hull_shape,
                         ::testing::Combine(::testing::Range<std::size_t>(0, shapes().size()),
                                            ::testing::Range<std::size_t>(0, testing::tree_shapes().size())),
                         [](const auto& info) {
                           return shapes()[std::get<0>(info.param)].name + "_" +
                                  testing::shape_name(testing::tree_shapes()[std::get<1>(info.param)]);
                         });

TEST(hull_invariants, every_node_ordered_with_falling_boundaries) {
  // Ties, equal slopes and lines through common points, over many nodes.
  std::vector<abc> line;
  for (int i = 0; i < 300; ++i) line.push_back({(i * 7) % 5 - 2, (i * 13) % 7 - 3});
  for (const tree_shape form : testing::tree_shapes()) {
    const tree tr = build(line, form);
    for (std::size_t v = 1; v < tr.t().size(); ++v) {
      const node& nd = tr.t()[v];
      if (nd.lo == nd.hi) {
        EXPECT_TRUE(nd.hull.empty());
        continue;
      }
      ASSERT_FALSE(nd.hull.empty()) << "node " << v;
      EXPECT_EQ(nd.hull[0].first, INF);
      for (std::size_t i = 0; i < nd.hull.size(); ++i) {
        EXPECT_GE(nd.hull[i].second, nd.lo);
        EXPECT_LT(nd.hull[i].second, nd.hi);
        // A position that moves toward the end stops after the last entry.
        EXPECT_EQ(nd.hull.next_bound(i), i + 1 < nd.hull.size() ? nd.hull[i + 1].first : INT64_MIN);
        if (i == 0) continue;
        EXPECT_LT(nd.hull[i].first, nd.hull[i - 1].first) << "node " << v << " entry " << i;
        EXPECT_FALSE(cmp(line[static_cast<std::size_t>(nd.hull[i].second)],
                         line[static_cast<std::size_t>(nd.hull[i - 1].second)]));
      }
      // Stepping from any entry finds what the binary search finds.
      for (std::size_t from = 0; from < nd.hull.size(); ++from) {
        for (const std::int64_t x : {-INF + 1, std::int64_t{-4}, std::int64_t{0}, std::int64_t{3}, INF}) {
          EXPECT_EQ(nd.hull.seek(from, x), nd.hull.search(x)) << "node " << v << " from " << from << " x " << x;
        }
      }
    }
  }
}

TEST(get, empty_ranges_and_no_lines) {
  const tree none = build_binary({});
  EXPECT_TRUE(none.t().empty());
  EXPECT_EQ(get(none, 0, 0, 5), INF);
  const tree tr = build_binary({{1, 1}, {2, 2}, {3, 3}});
  EXPECT_EQ(get(tr, 2, 2, 0), INF);
  EXPECT_EQ(get(tr, 3, 1, 0), INF);
  // Values above INF are answered as they are, not capped at INF.
  const tree big = build_binary({{0, 2 * INF}, {0, 3 * INF}, {0, 4 * INF}});
  EXPECT_EQ(get(big, 1, 2, 0), 3 * INF);
  EXPECT_EQ(get(big, 1, 3, 0), 3 * INF);
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

// A cursor's seek from any entry, near or far, lands where the binary search
// does: on the hull of 300 lines that are all on it, from every 7th entry to
// every boundary, one above and one below it.
TEST(hull_invariants, seek_from_anywhere_lands_as_search) {
  std::vector<abc> line;
  for (std::int64_t i = 0; i < 300; ++i) line.push_back({-2 * i, i * i});
  const tree tr = build_binary(line, 0);
  const hull_view h = tr.t()[1].hull;
  ASSERT_EQ(h.size(), line.size());
  for (std::size_t from = 0; from < h.size(); from += 7) {
    for (std::size_t e = 0; e < h.size(); ++e) {
      for (const std::int64_t d : {-1, 0, 1}) {
        const std::int64_t x = h[e].first + (e == 0 && d == 1 ? 0 : d);
        EXPECT_EQ(h.seek(from, x), h.search(x)) << "from " << from << " to x = " << x;
      }
    }
  }
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

// The program's tree is wide where the lines stand on most hulls and binary
// where hulls stay short, counted on every block: lines whose every fourth
// block is scattered and the others on the hulls are wide, and the other way
// round binary (a choice from the 1024 blocks spread evenly, every fourth of
// 4096, took each for the other). Either way the tree is the one that shape
// builds, node for node, and answers alike.
TEST(program_shape, wide_on_an_envelope_binary_on_scattered_lines) {
  std::vector<abc> envelope;
  std::vector<abc> scattered;
  std::vector<abc> mixed;
  std::mt19937_64 rng(5);
  const auto scatter = [&] {
    return abc{static_cast<std::int64_t>(rng() % 2001) - 1000, static_cast<std::int64_t>(rng() % 2001) - 1000};
  };
  for (std::int64_t i = 0; i < 5000; ++i) {
    envelope.push_back({-2 * i, i * i});
    scattered.push_back(scatter());
  }
  std::vector<abc> mixed_other;
  for (std::int64_t i = 0; i < 16 * 4096; ++i) {
    mixed.push_back(i / 16 % 4 == 0 ? scatter() : abc{-2 * i, i * i});
    mixed_other.push_back(i / 16 % 4 != 0 ? scatter() : abc{-2 * i, i * i});
  }
  const std::vector<abc> few(envelope.begin(), envelope.begin() + 15);  // not one whole block of 16
  const std::vector<abc> one_block(envelope.begin(), envelope.begin() + 16);
  const std::vector<abc> odd(envelope.begin(), envelope.begin() + 4999);  // the last block of 16 in part
  for (const auto& [line, wide] :
       {std::pair{&std::as_const(envelope), true}, std::pair{&std::as_const(scattered), false},
        std::pair{&std::as_const(mixed), true}, std::pair{&std::as_const(mixed_other), false}, std::pair{&few, false},
        std::pair{&one_block, true}, std::pair{&odd, true}}) {
    const tree_shape want = wide ? wide_shape : narrow_shape;
    for (const unsigned threads : {1u, 4u}) {
      const parallel::team team(threads);
      const tree tr = build(*line, team);
      const std::string what =
          std::to_string(line->size()) + " lines, the first " + (line == &mixed ? "" : "not ") + "scattered";
      EXPECT_EQ(tr.fan_bits(), want.fan_bits) << what;
      EXPECT_EQ(tr.block_bits(), want.block_bits) << what;
      const tree same = build(*line, want);
      ASSERT_EQ(tr.t().size(), same.t().size());
      EXPECT_EQ(tr.levels(), same.levels());
      EXPECT_EQ(tr.leaves(), same.leaves());
      EXPECT_EQ(tr.entries(), same.entries());
      for (std::size_t v = 1; v < tr.t().size(); ++v) {
        const node& a = tr.t()[v];
        const node& b = same.t()[v];
        ASSERT_EQ(a.lo, b.lo) << "node " << v;
        ASSERT_EQ(a.hi, b.hi) << "node " << v;
        ASSERT_EQ(a.hull.size(), b.hull.size()) << "node " << v;
        for (std::size_t e = 0; e < a.hull.size(); ++e) {
          ASSERT_EQ(a.hull[e].first, b.hull[e].first) << "node " << v << " entry " << e;
          ASSERT_EQ(a.hull[e].second, b.hull[e].second) << "node " << v << " entry " << e;
        }
        ASSERT_EQ(a.hull.end()->first, std::numeric_limits<std::int64_t>::min()) << "node " << v << ": no sentinel";
      }
      const auto n = static_cast<std::int64_t>(line->size());
      for (std::int64_t a = 0; a < n; a += 997) {
        EXPECT_EQ(get(tr, a, n, a), testing::brute(*line, a, n, a)) << "[" << a << ", " << n << ")";
      }
    }
  }
}

// The shape the build tries first is guessed from blocks spread over all the
// lines, not from the first of them: 1,024 blocks of 16 scattered lines, then
// 3,072 on the envelope, guess the wide shape (the first 1,024 alone would
// say binary); 1,024 on the envelope, then 7,168 scattered, the binary one
// (the first alone: wide). Here every block says the same as the guess.
TEST(program_shape, guessed_from_blocks_spread_over_the_lines) {
  std::mt19937_64 rng(9);
  const auto lines = [&](std::int64_t scattered_from, std::int64_t scattered_to, std::int64_t n) {
    std::vector<abc> line;
    for (std::int64_t i = 0; i < n; ++i) {
      line.push_back(i >= scattered_from && i < scattered_to ? abc{static_cast<std::int64_t>(rng() % 2001) - 1000,
                                                                   static_cast<std::int64_t>(rng() % 2001) - 1000}
                                                             : abc{-2 * i, i * i});
    }
    return line;
  };
  const std::int64_t block = std::int64_t{1} << wide_shape.block_bits;
  const std::vector<abc> scattered_first = lines(0, 1024 * block, 4096 * block);
  const std::vector<abc> scattered_after = lines(1024 * block, 8192 * block, 8192 * block);
  for (const auto& [line, want] :
       {std::pair{&scattered_first, wide_shape}, std::pair{&scattered_after, narrow_shape}}) {
    const std::string what = line == &scattered_first ? "scattered first" : "scattered after";
    EXPECT_EQ(guessed_shape(*line).fan_bits, want.fan_bits) << what;
    EXPECT_EQ(guessed_shape(*line).block_bits, want.block_bits) << what;
    EXPECT_EQ(build(*line, parallel::one()).fan_bits(), want.fan_bits) << what;
  }
}

// The walk over 5,001 lines in blocks of 8 (626 blocks, 1,024 leaves): a
// range that runs to the last line takes the padding after it whole, so that
// [0, 5001) is the root's two children, not the last line scanned and
// [0, 625) walked (1 + 4 nodes). The counts are worked out by hand: the
// nodes ending at the middle are the bits of mid - lo, those starting there
// of hi - mid. The split walk (the levels from k up, then each side below k)
// takes the same nodes at every k, and every walk the brute minimum.
TEST(range_walk, padding_past_the_last_line_taken_whole) {
  std::vector<abc> line;
  std::mt19937_64 rng(3);
  for (int i = 0; i < 5001; ++i) {
    line.push_back({static_cast<std::int64_t>(rng() % 201) - 100, static_cast<std::int64_t>(rng() % 20001) - 10000});
  }
  const tree tr = build(line, narrow_shape);
  ASSERT_EQ(tr.leaves(), 1024u);
  struct row {
    std::size_t a, b;
    std::size_t nodes;
  };
  const std::vector<row> table = {
      {0, 5001, 2},   // blocks [0, 1024): [0, 512) and [512, 1024)
      {0, 5000, 5},   // ends at a whole block, no padding: [0, 512), then 113 = 64 + 32 + 16 + 1
      {8, 5001, 10},  // blocks [1, 1024): 511 = 256 + ... + 1 nodes to 512, then [512, 1024)
  };
  const std::int64_t x = 7;
  std::size_t visited = 0;
  const auto node_min = [&](std::size_t v, unsigned, std::size_t) {
    ++visited;
    const node& nd = tr.t()[v];
    return nd.lo < nd.hi ? testing::brute(line, nd.lo, nd.hi, x) : detail::none<std::int64_t>;
  };
  for (const row& r : table) {
    SCOPED_TRACE(::testing::Message() << "[" << r.a << ", " << r.b << ")");
    const std::int64_t want = testing::brute(line, static_cast<std::int64_t>(r.a), static_cast<std::int64_t>(r.b), x);
    visited = 0;
    EXPECT_EQ((detail::range_min<std::int64_t, 1>(tr, r.a, r.b, x, node_min)), want);
    EXPECT_EQ(visited, r.nodes);
    for (unsigned k = 1; k <= tr.levels(); ++k) {
      visited = 0;
      const std::int64_t split =
          std::min({detail::range_min_above<std::int64_t, 1>(tr, r.a, r.b, k, node_min),
                    detail::range_side_min<std::int64_t, 1, true>(tr, r.a, r.b, x, k, node_min),
                    detail::range_side_min<std::int64_t, 1, false>(tr, r.a, r.b, x, k, node_min)});
      EXPECT_EQ(split, want) << "split at level " << k;
      EXPECT_EQ(visited, r.nodes) << "split at level " << k;
    }
  }
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

// Which line: among the lines of the exact minimum, the smallest number, on
// tables made of ties (copies of a line, lines through one integer point
// with the middle slopes numbered first, equal slopes, the edges of 64
// bits, crossings at x = +-10^18), over every shape, by get_which,
// get_exact_which and the sweep at every split of its levels, for every range.
struct tie_table {
  std::string name;
  std::vector<abc> line;
  std::vector<std::int64_t> xs;
};

const std::vector<tie_table>& tie_tables() {
  static const std::vector<tie_table> all = [] {
    std::vector<tie_table> t;
    const std::vector<std::int64_t> small_x = {-4, -3, -2, -1, 0, 1, 2, 3, -INF + 1, INF};
    {
      // Three lines, each in many copies spread over the blocks.
      const abc base[] = {{1, 0}, {-1, 2}, {0, 1}};
      std::vector<abc> line;
      for (std::size_t i = 0; i < 37; ++i) line.push_back(base[(i * 7 + i / 5) % 3]);
      t.push_back({"copies", line, small_x});
    }
    {
      // Through (2, 5) and (-3, 1), slopes -3 ... 3 in a scrambled order, so
      // that a middle slope often has the smallest number at the point.
      std::vector<abc> line;
      for (std::int64_t i = 0; i < 40; ++i) {
        const std::int64_t px = i % 2 != 0 ? 2 : -3;
        const std::int64_t py = i % 2 != 0 ? 5 : 1;
        const std::int64_t slope = (i * 5 + i / 7) % 7 - 3;
        line.push_back({slope, py - slope * px});
      }
      t.push_back({"through_integer_points", line, small_x});
    }
    {
      std::vector<abc> line;
      for (std::int64_t i = 0; i < 33; ++i) line.push_back({(i * 5) % 3 - 1, (i * 3) % 4 / 2});
      t.push_back({"equal_slopes", line, small_x});
    }
    {
      // The edges of 64 bits: values far outside them, compared exactly.
      const std::int64_t edge[] = {INT64_MIN, INT64_MAX, 0, 1, -1, INT64_MIN + 1};
      std::vector<abc> line;
      for (std::size_t i = 0; i < 36; ++i) line.push_back({edge[(i * 5) % 6], edge[(i * 7 + i / 6) % 6]});
      t.push_back({"edges_of_64_bits", line, {-INF + 1, -2, -1, 0, 1, 2, INF - 1, INF}});
    }
    {
      // Every line through (10^18, 0), where the boundaries are clamped, and
      // some through (-10^18 + 1, 0).
      std::vector<abc> line;
      for (std::int64_t i = 0; i < 30; ++i) {
        const std::int64_t slope = (i * 3) % 9 - 4;
        line.push_back(i % 3 != 0 ? abc{slope, -slope * INF} : abc{slope, slope * (INF - 1)});
      }
      t.push_back({"through_the_ends_of_x", line, {-INF + 1, -INF + 2, -1, 0, 1, INF - 2, INF - 1, INF}});
    }
    {
      // Values at the top of 64 bits, INT64_MAX the value of no line's too:
      // copies of the flat line there, with a few lines below it between.
      std::vector<abc> line(24, abc{0, INT64_MAX});
      for (std::size_t i = 5; i < line.size(); i += 7) line[i] = {0, INT64_MAX - 1};
      t.push_back({"at_the_top_of_64_bits", line, small_x});
    }
    return t;
  }();
  return all;
}

class which_line : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {};

TEST_P(which_line, the_smallest_number_among_the_exact_minima) {
  const auto [index, form] = GetParam();
  const tie_table& s = tie_tables()[index];
  const tree tr = build(s.line, testing::tree_shapes()[form]);
  const auto n = static_cast<std::uint32_t>(s.line.size());
  std::vector<query> qs;
  for (std::uint32_t a = 0; a <= n; ++a) {
    for (std::uint32_t b = a; b <= n; ++b) {
      for (const std::int64_t x : s.xs) qs.push_back({a, b, x});
    }
  }
  qs.push_back({n, 0, 0});  // reversed
  std::vector<testing::which_brute> want(qs.size());
  for (std::size_t i = 0; i < qs.size(); ++i) want[i] = testing::brute_which(s.line, qs[i].a, qs[i].b, qs[i].x);
  const auto where = [&](std::size_t i) {
    return s.name + " [" + std::to_string(qs[i].a) + ", " + std::to_string(qs[i].b) + ") x=" + std::to_string(qs[i].x);
  };
  for (std::size_t i = 0; i < qs.size(); ++i) {
    const which_min w = get_which(tr, qs[i].a, qs[i].b, qs[i].x);
    ASSERT_EQ(w.line, want[i].line) << where(i);
    ASSERT_EQ(w.value, reduce(want[i].value)) << where(i);
    const which_exact e = get_exact_which(tr, qs[i].a, qs[i].b, qs[i].x);
    ASSERT_EQ(e.line, want[i].line) << where(i) << " exact";
    ASSERT_TRUE(e.value == want[i].value) << where(i) << " exact";
  }
  // The sweeps take the ranges a batch for each x: a batch whose x spread
  // 2^32 or more (these reach from -10^18 to 10^18) is answered a query at
  // a time, by get_which, and would not be walked at all.
  for (unsigned k = 0; k <= tr.levels(); ++k) {
    sweep sw(tr, {.position_levels = k});
    for (const std::int64_t x : s.xs) {
      std::vector<std::size_t> at;
      for (std::size_t i = 0; i < qs.size(); ++i) {
        if (qs[i].x == x) at.push_back(i);
      }
      std::vector<query> batch(at.size());
      for (std::size_t j = 0; j < at.size(); ++j) batch[j] = qs[at[j]];
      std::vector<std::int64_t> out(batch.size());
      std::vector<std::int64_t> line(batch.size());
      std::vector<wide> exact(batch.size());
      std::vector<std::int64_t> exact_line(batch.size());
      std::vector<answer_line> pairs(batch.size());
      sw.answer(batch, out, line);
      sw.answer_exact(batch, exact, exact_line);
      sw.answer(batch, pairs);
      for (std::size_t j = 0; j < batch.size(); ++j) {
        const std::size_t i = at[j];
        ASSERT_EQ(pairs[j].line, want[i].line) << where(i) << " sweep in pairs, position levels " << k;
        ASSERT_EQ(pairs[j].value, reduce(want[i].value)) << where(i) << " sweep in pairs, position levels " << k;
        ASSERT_EQ(line[j], want[i].line) << where(i) << " sweep, position levels " << k;
        ASSERT_EQ(out[j], reduce(want[i].value)) << where(i) << " sweep, position levels " << k;
        ASSERT_EQ(exact_line[j], want[i].line) << where(i) << " exact sweep, position levels " << k;
        ASSERT_TRUE(exact[j] == want[i].value) << where(i) << " exact sweep, position levels " << k;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ties, which_line,
                         ::testing::Combine(::testing::Range<std::size_t>(0, tie_tables().size()),
                                            ::testing::Range<std::size_t>(0, testing::tree_shapes().size())),
                         [](const auto& info) {
                           return tie_tables()[std::get<0>(info.param)].name + "_" +
                                  testing::shape_name(testing::tree_shapes()[std::get<1>(info.param)]);
                         });

// The cases worked by hand, on the shapes alike: the tie goes to the smaller
// number, whichever line is the steeper, and the line dropped from the hull
// by a plain envelope (the middle one of three through a point) is kept
// where its number is the smallest.
TEST(which_line_by_hand, worked_cases) {
  struct worked {
    std::string name;
    std::vector<abc> line;
    std::int64_t x;
    std::int64_t value;
    std::int64_t line_of;
  };
  const std::vector<worked> cases = {
      {"two_copies", {{3, 3}, {3, 3}}, 2, 9, 0},
      {"crossing_at_5_flatter_first", {{0, 5}, {1, 0}}, 5, 5, 0},
      {"crossing_at_5_steeper_first", {{1, 0}, {0, 5}}, 5, 5, 0},
      {"crossing_at_5_one_above", {{1, 0}, {0, 5}}, 6, 5, 1},
      {"middle_of_three_first", {{1, -2}, {0, 0}, {2, -4}}, 2, 0, 0},
      {"middle_of_three_last", {{0, 0}, {2, -4}, {1, -2}}, 2, 0, 0},
      {"tie_at_the_largest_x", {{1, -INF}, {0, 0}}, INF, 0, 0},
      {"tie_at_the_largest_x_flatter_first", {{0, 0}, {1, -INF}}, INF, 0, 0},
      // 2^63 - 1 times 2 wraps to -2 in 64 bits: the exact order has -1 first.
      {"not_compared_wrapped", {{INT64_MAX, 0}, {0, -1}}, 2, -1, 1},
      // Every value INT64_MAX, the value of no line's too: still line 0.
      {"all_at_the_top_of_64_bits",
       {{0, INT64_MAX}, {0, INT64_MAX}, {0, INT64_MAX}, {0, INT64_MAX}, {0, INT64_MAX}, {0, INT64_MAX}},
       1,
       INT64_MAX,
       0},
  };
  for (const worked& c : cases) {
    for (const tree_shape form : testing::tree_shapes()) {
      const tree tr = build(c.line, form);
      const auto n = static_cast<std::int64_t>(c.line.size());
      const which_min w = get_which(tr, 0, n, c.x);
      EXPECT_EQ(w.value, c.value) << c.name << " " << testing::shape_name(form);
      EXPECT_EQ(w.line, c.line_of) << c.name << " " << testing::shape_name(form);
    }
  }
  const tree none = build_binary({});
  EXPECT_EQ(get_which(none, 0, 0, 1).line, -1);
  const std::vector<query> qs = {{0, 0, 1}};
  std::vector<std::int64_t> out(1);
  std::vector<std::int64_t> line(1);
  sweep(none).answer(qs, out, line);
  EXPECT_EQ(out[0], INF);
  EXPECT_EQ(line[0], -1);
  std::vector<answer_line> pairs(1, {0, 0});
  sweep(none).answer(qs, pairs);
  EXPECT_EQ(pairs[0].value, INF);
  EXPECT_EQ(pairs[0].line, -1);
}

}  // namespace
}  // namespace velmor
