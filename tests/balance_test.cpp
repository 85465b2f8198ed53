// velmor-mpi's balance, with no MPI: the cuts of the lines against a naive
// twin that tries every cut, the cuts' bounds on wide inputs, the sampled
// loads, the slices' owners and the home shares of a round.
#include "mpi/balance.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "mpi/layout.hpp"

namespace velmor::mpi {
namespace {

using cuts = std::vector<std::uint64_t>;

// The ranges of `sample` meeting [lo, hi), counted one by one.
std::uint64_t naive_meeting(const std::vector<line_range>& sample, std::uint64_t lo, std::uint64_t hi) {
  if (lo == hi) return 0;
  return static_cast<std::uint64_t>(
      std::count_if(sample.begin(), sample.end(), [&](const line_range& r) { return r.a < hi && r.b > lo; }));
}

std::uint64_t largest_load(const std::vector<line_range>& sample, const cuts& c) {
  std::uint64_t most = 0;
  for (std::size_t r = 0; r + 1 < c.size(); ++r) most = std::max(most, naive_meeting(sample, c[r], c[r + 1]));
  return most;
}

// The least largest load over every choice of cuts whose slices hold at most
// cap lines.
std::uint64_t best_largest_load(const std::vector<line_range>& sample, std::uint64_t n, int p, std::uint64_t cap) {
  std::uint64_t best = UINT64_MAX;
  cuts c(static_cast<std::size_t>(p) + 1, 0);
  c[static_cast<std::size_t>(p)] = n;
  const std::function<void(std::size_t)> choose = [&](std::size_t r) {
    if (r == static_cast<std::size_t>(p)) {
      if (n - c[r - 1] <= cap) best = std::min(best, largest_load(sample, c));
      return;
    }
    for (std::uint64_t x = c[r - 1]; x <= std::min(n, c[r - 1] + cap); ++x) {
      c[r] = x;
      choose(r + 1);
    }
  };
  choose(1);
  return best;
}

// What every cut must be: 0 to n, never falling, no slice above the cap.
void expect_valid(const cuts& c, std::uint64_t n, int p) {
  ASSERT_EQ(c.size(), static_cast<std::size_t>(p) + 1);
  EXPECT_EQ(c.front(), 0u);
  EXPECT_EQ(c.back(), n);
  for (std::size_t r = 0; r + 1 < c.size(); ++r) {
    EXPECT_LE(c[r], c[r + 1]);
    EXPECT_LE(c[r + 1] - c[r], slice_cap(n, p)) << "slice " << r;
  }
}

// Ranges over n lines, `count` of them, drawn by `kind`: velmor-gen's random
// (l uniform, r uniform from l on), short (up to 16 lines), a prefix (all
// from line 0), a point (all on line n / 2), and where the lines end.
std::vector<line_range> ranges(const std::string& kind, std::uint64_t n, std::size_t count, unsigned seed) {
  std::mt19937_64 rng(seed);
  const auto draw = [&](std::uint64_t lo, std::uint64_t hi) {  // in [lo, hi]
    return lo + rng() % (hi - lo + 1);
  };
  std::vector<line_range> out;
  while (out.size() < count) {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    if (kind == "random") {
      a = draw(0, n - 1);
      b = draw(a + 1, n);
    } else if (kind == "short") {
      a = draw(0, n - 1);
      b = std::min(n, a + draw(1, 16));
    } else if (kind == "prefix") {
      b = draw(1, n);
    } else if (kind == "point") {
      a = n / 2;
      b = a + 1;
    } else if (kind == "tail") {
      a = draw(n - std::max<std::uint64_t>(n / 8, 1), n - 1);
      b = draw(a + 1, n);
    }
    out.push_back({static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)});
  }
  return out;
}

TEST(BalanceTest, CutsMatchTheBestOfEveryChoiceOnSmallInputs) {
  for (const char* kind : {"random", "short", "prefix", "point", "tail"}) {
    for (std::uint64_t n = 1; n <= 9; ++n) {
      for (int p = 2; p <= 4; ++p) {
        SCOPED_TRACE(std::string(kind) + " n=" + std::to_string(n) + " p=" + std::to_string(p));
        const std::vector<line_range> sample = ranges(kind, n, fewest_for_cuts + 7 * n, static_cast<unsigned>(n * p));
        const cuts c = balanced_cuts(n, p, sorted_sample(sample));
        expect_valid(c, n, p);
        EXPECT_EQ(largest_load(sample, c), best_largest_load(sample, n, p, slice_cap(n, p)));
      }
    }
  }
}

TEST(BalanceTest, RandomQueriesCutTheHeavySlicesEven) {
  // l uniform, r uniform from l on: the first slice is met least and held by
  // the cap, the others carry the same load.
  const std::uint64_t n = 1'000'000;
  const std::vector<line_range> sample = ranges("random", n, sample_target, 1);
  const sorted_sample sorted(sample);
  const cuts c = balanced_cuts(n, 4, sorted);
  expect_valid(c, n, 4);
  EXPECT_GE(c[1], slice_cap(n, 4) - n / 1000);
  const std::vector<std::uint64_t> load = sampled_loads(c, sorted);
  const auto [least, most] = std::minmax_element(load.begin() + 1, load.end());
  EXPECT_LE(*most - *least, *most / 100);
  EXPECT_LT(load[0], *least);
}

TEST(BalanceTest, EvenlySpreadQueriesKeepTheSlicesNearlyEqual) {
  const std::uint64_t n = 1'000'000;
  for (const char* kind : {"short", "point"}) {
    SCOPED_TRACE(kind);
    const cuts c = balanced_cuts(n, 8, sorted_sample(ranges(kind, n, sample_target, 2)));
    expect_valid(c, n, 8);
    for (std::uint64_t r = 0; r < c.size(); ++r) {
      // Short ranges: within 5% of a slice of the equal cut (the sample's
      // noise). One point: only the slice holding it carries load, and every
      // cut can stay equal.
      const std::uint64_t equal = share_begin(n, 8, r);
      EXPECT_LE(c[r] > equal ? c[r] - equal : equal - c[r], n / 8 / 20) << "cut " << r;
    }
  }
}

TEST(BalanceTest, EqualCutsWhereTheSampleCannotSay) {
  const std::uint64_t n = 1000;
  const std::vector<line_range> few = ranges("tail", n, fewest_for_cuts - 1, 3);
  const std::vector<line_range> enough = ranges("tail", n, fewest_for_cuts, 3);
  struct row {
    std::uint64_t n;
    int p;
    const std::vector<line_range>* sample;
  };
  // One process; too few ranges; no lines; no ranges at all.
  for (const row& t : {row{n, 1, &enough}, row{n, 4, &few}, row{0, 4, nullptr}, row{5, 3, nullptr}}) {
    const std::vector<line_range> none;
    const cuts c = balanced_cuts(t.n, t.p, sorted_sample(t.sample != nullptr ? *t.sample : none));
    cuts equal;
    for (int r = 0; r <= t.p; ++r) equal.push_back(share_begin(t.n, static_cast<std::uint64_t>(t.p), r));
    EXPECT_EQ(c, equal) << "n=" << t.n << " p=" << t.p;
  }
  // The same tail with enough ranges does move the cuts.
  EXPECT_NE(balanced_cuts(n, 4, sorted_sample(enough))[3], share_begin(n, 4, 3));
}

TEST(BalanceTest, MoreProcessesThanLinesLeaveSlicesEmpty) {
  for (const char* kind : {"random", "point"}) {
    const std::vector<line_range> sample = ranges(kind, 3, fewest_for_cuts, 4);
    const cuts c = balanced_cuts(3, 8, sorted_sample(sample));
    expect_valid(c, 3, 8);
    EXPECT_EQ(largest_load(sample, c), best_largest_load(sample, 3, 8, 1));
    // Every line has a slice of its own and the owner of each is the one
    // holding it.
    const slices s(c);
    for (std::uint64_t i = 0; i < 3; ++i) {
      const int r = s.owner(i);
      EXPECT_LE(s.lo(r), i);
      EXPECT_LT(i, s.hi(r));
    }
  }
}

TEST(BalanceTest, SampledLoadsCountTheRangesMeetingEachSlice) {
  const std::uint64_t n = 500;
  const std::vector<line_range> sample = ranges("random", n, 3000, 5);
  const cuts c = {0, 0, 10, 10, 11, 300, 500, 500};
  const std::vector<std::uint64_t> load = sampled_loads(c, sorted_sample(sample));
  ASSERT_EQ(load.size(), c.size() - 1);
  for (std::size_t r = 0; r < load.size(); ++r) EXPECT_EQ(load[r], naive_meeting(sample, c[r], c[r + 1])) << r;
}

TEST(BalanceTest, OwnersOfUnequalSlicesWithEmptyOnes) {
  const slices s(cuts{0, 0, 3, 3, 7, 8, 8});
  for (std::uint64_t i = 0; i < 8; ++i) {
    const int r = s.owner(i);
    EXPECT_LE(s.lo(r), i) << i;
    EXPECT_LT(i, s.hi(r)) << i;
  }
}

// The least largest work of a process over every way of sharing out m home
// queries, one level at a time: the level L is reached when the processes
// below it can take m queries between them without passing it (a process
// whose work alone is above L takes none and stays where it is).
std::uint64_t naive_least_largest(std::uint64_t m, const std::vector<std::uint64_t>& work) {
  const std::uint64_t most = *std::max_element(work.begin(), work.end());
  for (std::uint64_t level = 0;; ++level) {
    std::uint64_t room = 0;
    for (const std::uint64_t w : work) room += level > w ? level - w : 0;
    if (room >= m) return std::max(level, most);
  }
}

// The home shares cover the round in order and even out the work: the
// largest work of a process, its sub-queries (scaled to the round, weighed
// in home queries) and its share, is the naive twin's least but for the
// floors' remainder (fewer than one query a process), which the last
// process that reads takes.
TEST(BalanceTest, SharesEvenOutTheWork) {
  struct row {
    std::uint64_t m;
    std::vector<std::uint64_t> load;
    std::uint64_t before;
  };
  std::vector<row> table = {
      {262144, {0, 0, 0, 0}, 0},                          // the first round, nothing known
      {262144, {65536, 120000, 150000, 150000}, 262144},  // velmor-gen's random on equal slices
      {262144, {85000, 143000, 143000, 143000}, 262144},  // the same on balanced cuts
      {1000, {5000, 0, 0}, 1000},                         // one process far above the rest
      {7, {3, 1, 2, 0, 9}, 7},                            // fewer queries than work
      {100, {10, 10}, 50},                                // loads of a larger round, scaled
      {1, {0}, 0},
  };
  std::mt19937_64 rng(7);
  for (int k = 0; k < 20; ++k) {
    std::vector<std::uint64_t> load(1 + rng() % 6);
    for (std::uint64_t& l : load) l = rng() % 3000;
    table.push_back({1 + rng() % 2000, load, 1 + rng() % 2000});
  }
  for (const row& t : table) {
    SCOPED_TRACE("m=" + std::to_string(t.m) + " before=" + std::to_string(t.before));
    const std::vector<std::uint64_t> begin = shares(t.m, t.load, t.before);
    const std::size_t p = t.load.size();
    ASSERT_EQ(begin.size(), p + 1);
    EXPECT_EQ(begin[0], 0u);
    EXPECT_EQ(begin[p], t.m);
    EXPECT_TRUE(std::is_sorted(begin.begin(), begin.end()));
    std::vector<std::uint64_t> work(p, 0);
    for (std::size_t s = 0; s < p; ++s) {
      if (t.before > 0) work[s] = t.load[s] * t.m * home_query_cost.sub / (t.before * home_query_cost.home);
    }
    std::uint64_t largest = 0;
    for (std::size_t s = 0; s < p; ++s) largest = std::max(largest, work[s] + begin[s + 1] - begin[s]);
    const std::uint64_t least = naive_least_largest(t.m, work);
    EXPECT_GE(largest, least);
    EXPECT_LT(largest, least + p);
  }
}

}  // namespace
}  // namespace velmor::mpi
