// What a run counts on when it sizes its team under a memory limit: the
// address space left under RLIMIT_AS, and the tree's bound holding the
// largest trees there are, lines all on every hull of their level.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "envelope/envelope.hpp"
#include "envelope/hull.hpp"
#include "parallel/parallel.hpp"

namespace velmor {
namespace {

// Lines i x + i^2: each is the lowest near x = -2i, so that every node's hull
// holds every line it covers.
std::vector<abc> envelope_lines(std::size_t n) {
  std::vector<abc> line(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto s = static_cast<std::int64_t>(i);
    line[i] = {.slope = s, .intercept = s * s};
  }
  return line;
}

TEST(memory, tree_bound_holds_the_largest_trees) {
  struct size_case {
    std::size_t n;
    unsigned block_bits;
  };
  for (const size_case c :
       {size_case{1, 0}, size_case{2, 0}, size_case{9, 3}, size_case{1000, 3}, size_case{4097, 3}, size_case{5000, 0},
        size_case{70'000, default_block_bits}, size_case{3000, max_block_bits}}) {
    SCOPED_TRACE(testing::Message() << c.n << " lines, block bits " << c.block_bits);
    const tree tr = build_binary(envelope_lines(c.n), c.block_bits);
    ASSERT_EQ(tr.t().size(), tree_nodes(c.n, c.block_bits));
    // Every line on every hull of its level: the tree as large as it gets.
    std::size_t levels = 0;
    for (std::size_t first = tr.leaves(); first >= 1; first /= 2) ++levels;
    ASSERT_EQ(tr.entries(), levels * c.n);
    // What the tree holds beside its lines: the nodes, the entries and a
    // sentinel a node.
    const std::size_t held = tr.t().size() * sizeof(node) + (tr.entries() + tr.t().size()) * sizeof(entry);
    EXPECT_GE(tree_bytes_bound(c.n, c.block_bits), held);
  }
  EXPECT_EQ(tree_bytes_bound(0, default_block_bits), 0u);
}

// The soft limit of RLIMIT_AS set for a test and put back after it.
class address_space_limit : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::getrlimit(RLIMIT_AS, &saved_), 0); }
  void TearDown() override { EXPECT_EQ(::setrlimit(RLIMIT_AS, &saved_), 0); }
  // Sets the soft limit; false when the hard limit is below it.
  bool limit_to(rlim_t bytes) {
    if (saved_.rlim_max != RLIM_INFINITY && bytes > saved_.rlim_max) return false;
    const rlimit limit{bytes, saved_.rlim_max};
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
  }
  rlimit saved_{};
};

TEST_F(address_space_limit, left_is_the_limit_less_what_is_mapped) {
  if (saved_.rlim_cur != RLIM_INFINITY) GTEST_SKIP() << "the tests run under a limit already";
  EXPECT_FALSE(parallel::address_space_left().has_value()) << "no limit, yet a value";
  // A limit of 1 GiB over what is mapped now: about 1 GiB left, less what
  // was mapped since.
  if (!limit_to(~rlim_t{0} >> 1)) GTEST_SKIP() << "cannot set a limit";
  const std::optional<std::size_t> unlimited_left = parallel::address_space_left();
  ASSERT_TRUE(unlimited_left.has_value());
  const std::size_t mapped = (~std::size_t{0} >> 1) - *unlimited_left;
  constexpr std::size_t gib = std::size_t{1} << 30;
  ASSERT_TRUE(limit_to(mapped + gib));
  const std::optional<std::size_t> left = parallel::address_space_left();
  ASSERT_TRUE(left.has_value());
  EXPECT_LE(*left, gib);
  EXPECT_GT(*left, gib - (std::size_t{64} << 20));
}

}  // namespace
}  // namespace velmor
