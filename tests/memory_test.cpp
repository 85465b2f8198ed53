// The sizing of a run's team under a memory limit (run/memory.hpp), its
// tables worked out by hand, and what it counts on: the address space left
// under RLIMIT_AS, the tree's nodes in either shape and its bound holding
// the largest trees there are, lines all on every hull of their level; and
// velmor.in opened once where the sizing reads its line count.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "envelope/envelope.hpp"
#include "envelope/hull.hpp"
#include "envelope/sweep.hpp"
#include "parallel/parallel.hpp"
#include "run/memory.hpp"
#include "support.hpp"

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

// What a tree holds beside its lines: the nodes, the entries and a sentinel
// a node.
std::size_t held_by(const tree& tr) {
  return tr.t().size() * sizeof(node) + (tr.entries() + tr.t().size()) * sizeof(entry);
}

TEST(memory, tree_bound_holds_the_largest_trees) {
  struct size_case {
    std::size_t n;
    unsigned block_bits;
  };
  for (const size_case c :
       {size_case{1, 0}, size_case{2, 0}, size_case{9, 3}, size_case{1000, 3}, size_case{4097, 3}, size_case{5000, 0},
        size_case{70'000, default_block_bits}, size_case{3000, max_block_bits}}) {
    SCOPED_TRACE(::testing::Message() << c.n << " lines, block bits " << c.block_bits);
    const tree tr = build_binary(envelope_lines(c.n), c.block_bits);
    ASSERT_EQ(tr.t().size(), tree_nodes(c.n, c.block_bits));
    // Every line on every hull of its level: the tree as large as it gets.
    std::size_t levels = 0;
    for (std::size_t first = tr.leaves(); first >= 1; first /= 2) ++levels;
    ASSERT_EQ(tr.entries(), levels * c.n);
    EXPECT_GE(tree_bytes_bound(c.n, c.block_bits), held_by(tr));
  }
  EXPECT_EQ(tree_bytes_bound(0, default_block_bits), 0u);
}

// The run bounds the program's tree by the binary one, for either shape: the
// wide tree's nodes beyond the binary tree's (the most where 16 * 8^k + 1
// lines pad its blocks to almost eight times their number) weigh less than
// the entries of the levels it does not have.
TEST(memory, tree_bound_holds_the_wide_tree_too) {
  for (const std::size_t n : {std::size_t{1}, std::size_t{17}, std::size_t{129}, std::size_t{1000}, std::size_t{1025},
                              std::size_t{8193}, std::size_t{70'000}}) {
    SCOPED_TRACE(::testing::Message() << n << " lines");
    const tree tr = build(envelope_lines(n), wide_shape);
    ASSERT_EQ(tr.t().size(), tree_nodes(n, wide_shape));
    ASSERT_EQ(tr.entries(), tr.levels() * n);  // the tree as large as it gets
    EXPECT_GE(tree_bytes_bound(n), held_by(tr));
  }
}

TEST(memory, tree_nodes_of_every_shape) {
  for (const tree_shape shape : testing::tree_shapes()) {
    for (const std::size_t n :
         {std::size_t{1}, std::size_t{2}, std::size_t{16}, std::size_t{17}, std::size_t{1000}, std::size_t{4097}}) {
      SCOPED_TRACE(::testing::Message() << testing::shape_name(shape) << ", " << n << " lines");
      EXPECT_EQ(build(envelope_lines(n), shape).t().size(), tree_nodes(n, shape));
    }
  }
  EXPECT_EQ(tree_nodes(0, wide_shape), 0u);
  // Over 10^6 lines the binary tree has 125,000 blocks of 8, padded to 2^17 =
  // 131,072 leaves, so 2^18 = 262,144 nodes with node 0; the wide tree 62,500
  // blocks of 16, padded to 8^6 = 262,144 leaves, under 1 + 8 + ... + 8^5 =
  // 37,449 nodes above them: 299,594 with node 0. The program's tree can be
  // either, so its most is the wide tree's.
  EXPECT_EQ(tree_nodes(1'000'000, narrow_shape), 262'144u);
  EXPECT_EQ(program_tree_nodes(1'000'000), 299'594u);
  // Over 16 lines the binary tree has 2 blocks, 4 nodes; the wide tree one
  // block, 2 nodes: the binary tree's the most.
  EXPECT_EQ(program_tree_nodes(16), 4u);
}

constexpr std::size_t mib = std::size_t{1} << 20;

// Round figures for each layer, so that a row's need adds up by hand: 16
// bytes a line read, 100 a line of tree, the input and the output 1 MiB a
// thread each, a sweep 32 bytes a node and a batch 48 bytes a query to sort
// in, a thread 1 MiB. A slot of the query stages is 24 bytes a query (a
// query of 16, its answer of 8). Every need below is a multiple of 16, so
// that its sixteenth, the allocator's slack, is exact.
const layer_bounds round_layers{
    .lines = [](std::size_t n) { return 16 * n; },
    .tree = [](std::size_t n) { return 100 * n; },
    .input = [](unsigned threads) { return threads * mib; },
    .output = [](unsigned threads) { return threads * mib; },
    .sweeps = [](std::size_t nodes, std::size_t batch, unsigned sweeps) { return sweeps * nodes * 32 + batch * 48; },
    .thread = mib,
};
static_assert(slot_bytes_a_query == 24);

TEST(memory, most_that_fit_leaves_the_allocator_its_slack) {
  const auto flat = [](unsigned) { return 100 * mib; };
  // 100 MiB fit in 104 MiB, but not beside a sixteenth of them (6.25 MiB)
  // and 16 MiB: 122.25 MiB in all.
  EXPECT_EQ(most_that_fit(4, 104 * mib, flat), 1u);
  EXPECT_EQ(most_that_fit(4, 122 * mib + mib / 4 - 1, flat), 1u);
  EXPECT_EQ(most_that_fit(4, 122 * mib + mib / 4, flat), 4u);
  // 10 MiB a thread in 100 MiB: k threads need 10k + 10k / 16 + 16 MiB, 90.375
  // MiB for 7, 101 MiB for 8. The most that fit, not the first.
  EXPECT_EQ(most_that_fit(8, 100 * mib, [](unsigned k) { return k * 10 * mib; }), 7u);
  EXPECT_EQ(most_that_fit(1, 1000 * mib, flat), 1u);
}

TEST(memory, threads_for_a_small_input) {
  constexpr std::uint64_t small = std::uint64_t{1} << 20;
  struct row {
    const char* what;
    input_size in;
    std::uint64_t small;
    unsigned want;
  };
  for (const row& r : {
           row{"a regular file a byte under the size", {small - 1, 10}, small, 1},
           row{"a regular file of the size", {small, 10}, small, 8},
           row{"a FIFO, whose size is unknown", {std::nullopt, std::nullopt}, small, 8},
           row{"no size is small", {10, 10}, 0, 8},
       }) {
    EXPECT_EQ(threads_for(r.in, 8, r.small), r.want) << r.what;
  }
  EXPECT_EQ(threads_for({10, 10}, 1, small), 1u);
}

// The team before the build, worked out by hand from round_layers.
//
// velmor.in of 24,000,000 bytes whose count says 10^6 lines (a line to 4
// bytes would be 6 * 10^6): n = 10^6. Its batch: the least of a query to 6
// bytes (4 * 10^6) and the most batch_size gives 10^6 lines (their half,
// 500,000, above 2^18): 500,000. Its tree's nodes: the wide shape's 299,594,
// more than the binary one's 262,144 (tree_nodes_of_every_shape). On k
// threads it needs
//   lines 16 * 10^6 + tree 100 * 10^6 + input k MiB + output k MiB
//   + two slots 2 * 500,000 * 24 = 24 * 10^6
//   + sweeps k * 299,594 * 32 = 9,587,008 k, and 500,000 * 48 = 24 * 10^6
//   + threads (k - 1) MiB
//   = 162,951,424 + 12,732,736 k bytes,
// and fits with a sixteenth of that and 16 MiB (16,777,216) beside it:
//   k = 2: 188,416,896 + 11,776,056 + 16,777,216 = 216,970,168
//   k = 3: 201,149,632 + 12,571,852 + 16,777,216 = 230,498,700
//   k = 4: 213,882,368 + 13,367,648 + 16,777,216 = 244,027,232.
// With the binary tree's nodes a thread would cost 8,388,608 for its sweep,
// and 4 would fit in 209,088,768 + 13,068,048 + 16,777,216 = 238,934,032.
//
// velmor.in of 1,200,000 bytes whose count says 1,000 lines: its batch is a
// query to 6 bytes, 200,000 (below 2^18 = 262,144); its nodes 256 (125
// blocks of 8 padded to 128, against the wide tree's 63 blocks of 16 under
// 1 + 8 + 64: 74). On k threads
//   16,000 + 100,000 + 2k MiB + 2 * 200,000 * 24 = 9,600,000
//   + k * 256 * 32 = 8,192 k + 200,000 * 48 = 9,600,000 + (k - 1) MiB
//   = 18,267,424 + 3,153,920 k,
// and for 2: 24,575,264 + 1,535,954 + 16,777,216 = 42,888,434.
TEST(memory, threads_within_memory_table) {
  constexpr std::uint64_t big = 24'000'000;
  constexpr std::int64_t lines = 1'000'000;
  struct row {
    const char* what;
    input_size in;
    unsigned threads;
    unsigned processors;
    std::optional<std::size_t> left;
    unsigned want;
  };
  for (const row& r : {
           row{"no limit: all asked, up to the processors", {big, lines}, 8, 4, std::nullopt, 4},
           row{"no limit, fewer asked than processors", {big, lines}, 2, 4, std::nullopt, 2},
           row{"one asked: nothing to size", {big, lines}, 1, 4, 0, 1},
           row{"one processor: nothing to size", {big, lines}, 4, 1, 0, 1},
           row{"a FIFO has no bound: one", {std::nullopt, std::nullopt}, 4, 4, std::size_t{1} << 40, 1},
           row{"room for 4", {big, lines}, 4, 4, 244'027'232, 4},
           row{"room for 4, 8 asked on 8 processors", {big, lines}, 8, 8, 244'027'232, 4},
           row{"a byte short of 4", {big, lines}, 4, 4, 244'027'231, 3},
           row{"room for 4 binary trees' sweeps, 3 of the wide tree's", {big, lines}, 4, 4, 238'934'032, 3},
           row{"room for 3", {big, lines}, 4, 4, 230'498'700, 3},
           row{"a byte short of 3", {big, lines}, 4, 4, 230'498'699, 2},
           row{"room for 2", {big, lines}, 4, 4, 216'970'168, 2},
           row{"a byte short of 2: one", {big, lines}, 4, 4, 216'970'167, 1},
           row{"nothing left: one", {big, lines}, 4, 4, 0, 1},
           // 4,000,000 bytes hold 10^6 lines of 4 bytes at most: the same n.
           row{"a count beyond the file: a line to 4 bytes", {4'000'000, 1'000'000'000}, 4, 4, 244'027'232, 4},
           row{"a count beyond the file, a byte short of 4", {4'000'000, 1'000'000'000}, 4, 4, 244'027'231, 3},
           row{"no count read ahead: a line to 4 bytes", {4'000'000, std::nullopt}, 4, 4, 244'027'232, 4},
           row{"a negative count: a line to 4 bytes", {4'000'000, -5}, 4, 4, 244'027'232, 4},
           row{"a small file's batch: a query to 6 bytes", {1'200'000, 1'000}, 4, 4, 42'888'434, 2},
           row{"a small file, a byte short of 2", {1'200'000, 1'000}, 4, 4, 42'888'433, 1},
       }) {
    EXPECT_EQ(threads_within_memory(r.in, r.threads, r.processors, r.left, round_layers), r.want) << r.what;
  }
}

// The team after the build, worked out by hand from round_layers: a tree of
// 262,144 nodes (10^6 random lines, the binary shape) and batches of 500,000
// queries. Answering on k threads needs
//   two slots 2 * 500,000 * 24 = 24 * 10^6
//   + sweeps k * 262,144 * 32 = 8,388,608 k, and 500,000 * 48 = 24 * 10^6
//   + threads (k - 1) MiB
//   = 46,951,424 + 9,437,184 k,
// and fits with a sixteenth of that and 16 MiB beside it:
//   k = 2: 65,825,792 + 4,114,112 + 16,777,216 = 86,717,120
//   k = 3: 75,262,976 + 4,703,936 + 16,777,216 = 96,744,128
//   k = 4: 84,700,160 + 5,293,760 + 16,777,216 = 106,771,136.
TEST(memory, answer_threads_within_memory_table) {
  constexpr std::size_t nodes = 262'144;
  constexpr std::size_t batch = 500'000;
  constexpr std::size_t plenty = std::size_t{1} << 40;
  struct row {
    const char* what;
    unsigned built;
    unsigned threads;
    unsigned processors;
    std::optional<std::size_t> left;
    unsigned want;
  };
  for (const row& r : {
           row{"no limit: the build's team", 3, 4, 4, std::nullopt, 3},
           row{"no limit, a team of one: one", 1, 4, 4, std::nullopt, 1},
           row{"room for 4: a team of one widened", 1, 4, 4, 106'771'136, 4},
           row{"room for 4: a team of two widened", 2, 4, 4, 106'771'136, 4},
           row{"room for 4: a team of three widened", 3, 4, 4, 106'771'136, 4},
           row{"room for 3: a team of one widened to 3", 1, 4, 4, 106'771'135, 3},
           row{"room for 3: a team of two widened to 3", 2, 4, 4, 96'744'128, 3},
           row{"room for 3: a team of four stays", 4, 4, 4, 106'771'135, 4},
           row{"room for 2: a team of one widened to 2", 1, 4, 4, 86'717'120, 2},
           row{"room for 2: a team of three stays", 3, 4, 4, 86'717'120, 3},
           row{"room for none: a team of one stays", 1, 4, 4, 86'717'119, 1},
           row{"room for none: a team of two stays", 2, 4, 4, 0, 2},
           row{"never more than asked", 1, 2, 4, plenty, 2},
           row{"never more than the processors", 1, 8, 3, plenty, 3},
           row{"one asked (a small velmor.in): one", 1, 1, 4, plenty, 1},
       }) {
    EXPECT_EQ(answer_threads_within_memory(r.built, r.threads, r.processors, r.left, nodes, batch, round_layers),
              r.want)
        << r.what;
  }
}

// A run over `tr`'s lines, from velmor.in of 42 bytes a line (its lines and
// as many queries), under each of a ladder of limits 1 MiB apart, with the
// program's own layers: 32 MiB mapped before the run, and after the build
// what the build left mapped, the lines, the tree, the input's reader on the
// build's team and that team's threads. The threads that each limit gives
// the build and the answers, in order of the limit.
struct rung {
  std::size_t limit;
  unsigned built;
  unsigned answers;
};
std::vector<rung> ladder(const tree& tr, unsigned processors) {
  const layer_bounds layers = program_layers();
  const std::size_t n = tr.size();
  constexpr std::size_t mapped = 32 * mib;
  const input_size in{42 * n, static_cast<std::int64_t>(n)};
  std::vector<rung> rungs;
  for (std::size_t limit = 64 * mib; limit <= (std::size_t{8} << 30); limit += mib) {
    const std::size_t left = limit - mapped;
    const unsigned built = threads_within_memory(in, processors, processors, left, layers);
    const std::size_t held = n * sizeof(abc) + held_by(tr) + layers.input(built) + (built - 1) * layers.thread;
    const unsigned answers = answer_threads_within_memory(built, processors, processors, left > held ? left - held : 0,
                                                          tr.t().size(), std::min(n, batch_size(tr)), layers);
    rungs.push_back({limit, built, answers});
  }
  return rungs;
}

// 10^6 random lines at -j 4 on 4 processors once got 4 threads under 300, 400
// and 600 MB but 3 under 500: a team of more than one that built the tree was
// never sized again. Now the answers' threads never fall as the limit rises,
// nor below the build's team.
TEST(memory, answer_threads_never_fall_as_the_limit_rises) {
  std::mt19937_64 rng(1);
  std::uniform_int_distribution<std::int64_t> value(-1'000'000'000, 1'000'000'000);
  std::vector<abc> line(1'000'000);
  for (abc& f : line) f = {.slope = value(rng), .intercept = value(rng)};
  const tree tr = build(std::move(line), parallel::one());
  const std::vector<rung> rungs = ladder(tr, 4);
  for (std::size_t i = 1; i < rungs.size(); ++i) {
    ASSERT_GE(rungs[i].answers, rungs[i - 1].answers)
        << "limit " << rungs[i].limit / mib << " MiB, built on " << rungs[i].built << " (one MiB less: built on "
        << rungs[i - 1].built << ")";
    ASSERT_GE(rungs[i].answers, rungs[i].built) << "limit " << rungs[i].limit / mib << " MiB";
  }
  EXPECT_EQ(rungs.front().answers, 1u) << "64 MiB hold no second thread";
  EXPECT_EQ(rungs.back().answers, 4u);
}

// The program run in a scratch directory through a shell, its stderr in
// `err`; the fault tests' shim is at hand (VELMOR_SHIM).
class program_by_shell : public testing::scratch_dir {
 protected:
  // `command` run by sh in the directory; its exit status.
  int shell(const std::string& command) {
    const std::string cmd = "cd '" + dir.string() + "' && (" + command + ") >/dev/null 2>.stderr";
    const int status = std::system(cmd.c_str());
    err = read(".stderr").value_or("");
    std::filesystem::remove(dir / ".stderr");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string err;
};

// Under a limit, with threads to size, the run reads velmor.in's line count
// ahead from the descriptor it then reads the file through: velmor.in is
// opened once, so that a file replaced between two opens (by a FIFO, which
// would make the second wait) is never what the run reads. The fault tests'
// shim, preloaded, logs every path that open() is given.
TEST_F(program_by_shell, velmor_in_opened_once_when_sized) {
  if (parallel::processors() < 2) GTEST_SKIP() << "one processor: there are no threads to size";
  // A limit far above what the run needs, and what a sanitizer's shadow
  // memory takes: 64 TiB.
  const std::string limit = "ulimit -v 68719476736 && ";
  if (shell(limit + "exec '" VELMOR_BINARY "' --version") != 0)
    GTEST_SKIP() << "velmor cannot start under a limit on its address space";
  // Line j (from 1) is j + 0 x, more than 1 MiB of them, so that the run is
  // not left on one thread; query j is lines j ... j + 9 at x = 0: j.
  constexpr int lines = 200'000;
  constexpr int queries = 1'000;
  std::string text = std::to_string(lines) + "\n";
  for (int j = 1; j <= lines; ++j) text += std::to_string(j) + " 0\n";
  text += std::to_string(queries) + "\n";
  std::string want;
  for (int j = 1; j <= queries; ++j) {
    text += std::to_string(j) + " " + std::to_string(j + 9) + " 1\n";
    want += std::to_string(j) + "\n";
  }
  ASSERT_GT(text.size(), std::size_t{1} << 20);
  write("velmor.in", text);
  ASSERT_EQ(
      shell(limit + "VELMOR_SHIM_OPENS=opens LD_PRELOAD='" VELMOR_SHIM
                    "' ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" exec '" VELMOR_BINARY
                    "' -j 4"),
      0)
      << err;
  EXPECT_EQ(read("velmor.out"), want);
  const std::string opens = read("opens").value_or("");
  std::size_t count = 0;
  for (std::size_t at = 0; (at = opens.find("velmor.in\n", at)) != std::string::npos; at += 10) ++count;
  EXPECT_EQ(count, 1u) << "opens: " << opens;
}

// Under a limit that leaves the build one thread (even the whole limit left
// would not hold two threads' bound for the worst tree) but room for more
// once the tree of 10^6 random lines is built, the answers get threads of
// their own: the run starts some, seen by strace, where a team of one starts
// none. The answers are -j 1's.
TEST_F(program_by_shell, answers_widened_past_a_build_on_one_thread) {
  if (parallel::processors() < 2 || !parallel::threaded()) GTEST_SKIP() << "no threads here to widen a team with";
  if (shell("command -v strace") != 0) GTEST_SKIP() << "needs strace";
  const std::string limit = "ulimit -v 307200 && ";  // 300 MiB
  if (shell(limit + "exec '" VELMOR_BINARY "' --version") != 0)
    GTEST_SKIP() << "velmor cannot start under 300 MiB of address space (a sanitizer build reserves more)";
  constexpr std::int64_t lines = 1'000'000;
  constexpr std::int64_t queries = 100'000;
  std::mt19937_64 rng(2);
  std::uniform_int_distribution<std::int64_t> value(-1'000'000'000, 1'000'000'000);
  std::uniform_int_distribution<std::int64_t> at(1, lines);
  std::string text = std::to_string(lines) + "\n";
  for (std::int64_t i = 0; i < lines; ++i) text += std::to_string(value(rng)) + " " + std::to_string(value(rng)) + "\n";
  text += std::to_string(queries) + "\n";
  for (std::int64_t j = 0; j < queries; ++j) {
    const std::int64_t l = at(rng);
    text += std::to_string(l) + " " + std::to_string(std::uniform_int_distribution<std::int64_t>(l, lines)(rng)) + " " +
            std::to_string(value(rng) / 1000) + "\n";
  }
  write("velmor.in", text);
  ASSERT_EQ(threads_within_memory({text.size(), lines}, 4, parallel::processors(), 300 * mib, program_layers()), 1u)
      << "the build would get more than one thread";
  ASSERT_EQ(shell("exec '" VELMOR_BINARY "' -j 1 -o want.out"), 0) << err;
  ASSERT_EQ(shell(limit + "exec strace -f -qq -e trace=clone,clone3 -o trace '" VELMOR_BINARY "' -j 4"), 0) << err;
  EXPECT_EQ(read("velmor.out"), read("want.out"));
  const std::string trace = read("trace").value_or("");
  EXPECT_NE(trace.find("clone"), std::string::npos) << "no thread started: the answers ran on the build's one";
}

// The soft limit of RLIMIT_AS set for a test and put back after it.
class address_space_limit : public ::testing::Test {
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
