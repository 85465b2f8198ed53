// The last-level cache read from trees laid out as /sys/devices/system/cpu,
// and from this machine's.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "parallel/caches.hpp"
#include "support.hpp"

namespace velmor::testing {
namespace {

// Each case describes a cpu tree as a list of entries, has it written to disk under a scratch
// directory, and compares what `parallel::last_level_cache` finds there for a set of processors
// with the expected size. Trees start from usual() or socket(), are joined with `+`, and have
// single files swapped or removed by with(), so a case shows only what differs from an ordinary
// machine. The parameterized test calls lay_out before it asks, since the function under test
// reads the files. The last two tests skip the built trees: one asks about the running machine,
// the other about a root that does not exist.
constexpr std::size_t KiB = std::size_t{1} << 10;
constexpr std::size_t MiB = std::size_t{1} << 20;

// One file of a cache entry: nullopt leaves it out.
using file = std::optional<std::string>;
// Not the same as an empty file: size_missing writes no size file at all, while size_empty writes
// one that holds only a line end.
const file absent = std::nullopt;

// cpuN/cache/indexM/ and its files.
struct entry {
  unsigned cpu = 0;
  // The number in the directory name, not the cache level: in usual() index 1 is the L1
  // instruction cache and index 3 is the L3.
  unsigned index = 0;
  // The files hold their exact text, line end included, so that a case can also leave the line end
  // out.
  file level;
  file type;
  file size;
  // Written as shared_cpu_list: ranges and single numbers joined by commas, such as "0-1,3".
  file shared;
};

// A processor's caches as a machine of one socket of cores with private L1
// and L2 writes them: L1d, L1i, L2 (its own), then L3 of `l3` shared by
// `l3_shared`.
std::vector<entry> usual(unsigned cpu, const std::string& l3, const std::string& l3_shared) {
  // The private caches list only their own processor, so just the L3 can cover others of the set.
  const std::string self = std::to_string(cpu) + "\n";
  return {{cpu, 0, "1\n", "Data\n", "48K\n", self},
          {cpu, 1, "1\n", "Instruction\n", "32K\n", self},
          {cpu, 2, "2\n", "Unified\n", "1024K\n", self},
          {cpu, 3, "3\n", "Unified\n", l3 + "\n", l3_shared + "\n"}};
}

// The left side is taken by value and extended, so the operands stay as they were and sums can be
// chained. Entries are appended as they come, without merging those of equal cpu and index.
std::vector<entry> operator+(std::vector<entry> a, const std::vector<entry>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The processors first ... last, each with usual() caches.
std::vector<entry> socket(unsigned first, unsigned last, const std::string& l3) {
  // Both ends are included: socket(4, 7, ...) gives "4-7", and every L3 of the socket carries that
  // same list.
  const std::string shared = std::to_string(first) + "-" + std::to_string(last);
  std::vector<entry> all;
  for (unsigned cpu = first; cpu <= last; ++cpu) all = all + usual(cpu, l3, shared);
  return all;
}

// An entry with one file replaced (nullopt: removed).
std::vector<entry> with(std::vector<entry> all, unsigned cpu, unsigned index, file entry::*field, const file& value) {
  // If no entry has this cpu and index, the tree comes back unchanged and without an error, so a
  // case must name an entry that exists.
  for (entry& e : all) {
    if (e.cpu == cpu && e.index == index) e.*field = value;
  }
  return all;
}

struct cache_case {
  // Also the suffix of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  std::string name;
  std::vector<entry> tree;
  // The processors asked about; they may repeat, come in any order or be missing from the tree.
  std::vector<unsigned> cpus;
  // The expected answer; nullopt where none of the processors asked about gives a usable size.
  std::optional<std::size_t> bytes;
};

// A failure names its case, not the bytes of the struct.
void PrintTo(const cache_case& c, std::ostream* os) { *os << c.name; }

class last_level_cache_in : public scratch_dir, public ::testing::WithParamInterface<cache_case> {
 protected:
  void lay_out(const std::vector<entry>& tree) const {
    for (const entry& e : tree) {
      const std::filesystem::path d =
          dir / ("cpu" + std::to_string(e.cpu)) / "cache" / ("index" + std::to_string(e.index));
      // Made per entry, so an empty tree leaves not even a cpu directory, which is what
      // no_cache_directory relies on.
      std::filesystem::create_directories(d);
      const std::pair<const char*, const file*> files[] = {
          {"level", &e.level}, {"type", &e.type}, {"size", &e.size}, {"shared_cpu_list", &e.shared}};
      for (const auto& [name, text] : files) {
        // `*text` is the optional and `**text` its string: an absent file is skipped, an empty one
        // would still be written. The path is handed over relative to `dir`, such as
        // cpu0/cache/index3/size.
        if (*text) write((d / name).lexically_relative(dir).string(), **text);
      }
    }
  }
};

TEST_P(last_level_cache_in, reads_the_smallest_top_cache) {
  const cache_case& c = GetParam();
  lay_out(c.tree);
  // Both sides may be nullopt, which equals only nullopt, so a size of 0 would not pass for a
  // missing answer.
  EXPECT_EQ(parallel::last_level_cache(dir, c.cpus), c.bytes);
}

const std::vector<unsigned> four{0, 1, 2, 3};

// The smallest last level wins: sockets of 32768K and 16384K give 16 MiB. A size that does not fit
// gives nothing: 18014398509481984K is 2^54 * 2^10 = 2^64, one more than 64 bits hold. In
// level_missing and type_unknown the L3 is intact, yet nullopt is expected: one unreadable entry
// of a lower cache discards the whole processor.
INSTANTIATE_TEST_SUITE_P(
    trees, last_level_cache_in,
    ::testing::Values(
        cache_case{"one_socket", socket(0, 3, "32768K"), four, 32 * MiB},
        cache_case{"a_single_cpu_of_several", socket(0, 3, "32768K"), {2}, 32 * MiB},
        cache_case{"cpus_listed_twice_out_of_order", socket(0, 3, "32768K"), {3, 1, 3, 0}, 32 * MiB},
        // The top level is an instruction cache: the unified L2 is the last.
        cache_case{"instruction_cache_on_top",
                   usual(0, "32768K", "0") + std::vector<entry>{{0, 4, "4\n", "Instruction\n", "65536K\n", "0\n"}},
                   {0},
                   32 * MiB},
        cache_case{"only_l2_beside_an_instruction_l3",
                   with(usual(0, "32768K", "0"), 0, 3, &entry::type, "Instruction\n"),
                   {0},
                   1024 * KiB},
        // Entries listed in any order: the highest level wins, not the last.
        cache_case{"top_level_read_first",
                   std::vector<entry>{{0, 0, "3\n", "Unified\n", "8M\n", "0\n"},
                                      {0, 1, "1\n", "Data\n", "32K\n", "0\n"},
                                      {0, 2, "2\n", "Unified\n", "2M\n", "0\n"}},
                   {0},
                   8 * MiB},
        cache_case{"two_sockets_the_smaller",
                   socket(0, 3, "32768K") + socket(4, 7, "16384K"),
                   {0, 1, 2, 3, 4, 5, 6, 7},
                   16 * MiB},
        cache_case{"two_sockets_the_smaller_first", socket(0, 3, "16384K") + socket(4, 7, "32768K"), {0, 5}, 16 * MiB},
        cache_case{
            "cpus_of_another_socket_not_in_the_set", socket(0, 3, "32768K") + socket(4, 7, "16384K"), {0, 2}, 32 * MiB},
        cache_case{"size_in_m", socket(0, 1, "12M"), {0, 1}, 12 * MiB},
        cache_case{"size_in_bytes", socket(0, 1, "1048576"), {0, 1}, 1 * MiB},
        cache_case{"size_without_line_end", with(usual(0, "", "0"), 0, 3, &entry::size, "256K"), {0}, 256 * KiB},
        // cpu1 says it has a smaller L3, but cpu0's list covers it: not read.
        cache_case{"shared_list_covers_the_set",
                   usual(0, "32M", "0-1,4-5") + usual(1, "8M", "1") + usual(4, "8M", "4") + usual(5, "8M", "5"),
                   {0, 1, 4, 5},
                   32 * MiB},
        // cpu2 is not on cpu0's list: read, and its smaller cache counts.
        cache_case{"shared_list_leaves_one_out",
                   usual(0, "32M", "0-1,3") + usual(1, "8M", "1") + usual(2, "8M", "2"),
                   {0, 1, 2},
                   8 * MiB},
        cache_case{"shared_list_of_single_cpus",
                   usual(0, "32M", "0,2") + usual(1, "8M", "1") + usual(2, "4M", "2"),
                   {0, 2},
                   32 * MiB},
        cache_case{
            "shared_list_unreadable_covers_only_itself", usual(0, "32M", "0-x") + usual(1, "8M", "1"), {0, 1}, 8 * MiB},
        cache_case{"shared_list_missing_covers_only_itself",
                   with(usual(0, "32M", "0-1"), 0, 3, &entry::shared, absent) + usual(1, "8M", "1"),
                   {0, 1},
                   8 * MiB},
        // A processor that cannot be read is left out; the others count.
        cache_case{"an_unreadable_cpu_left_out",
                   with(usual(0, "4M", "0"), 0, 3, &entry::size, "lots\n") + usual(1, "16M", "1"),
                   {0, 1},
                   16 * MiB},
        cache_case{"no_cpus", socket(0, 3, "32768K"), {}, std::nullopt},
        cache_case{"no_such_cpu", socket(0, 3, "32768K"), {9}, std::nullopt},
        cache_case{"no_cache_directory", {}, {0}, std::nullopt},
        cache_case{"only_instruction_caches",
                   std::vector<entry>{{0, 0, "1\n", "Instruction\n", "32K\n", "0\n"}},
                   {0},
                   std::nullopt},
        cache_case{"size_zero", with(usual(0, "", "0"), 0, 3, &entry::size, "0K\n"), {0}, std::nullopt},
        cache_case{"size_empty", with(usual(0, "", "0"), 0, 3, &entry::size, "\n"), {0}, std::nullopt},
        cache_case{"size_suffix_alone", with(usual(0, "", "0"), 0, 3, &entry::size, "K\n"), {0}, std::nullopt},
        cache_case{"size_unknown_suffix", with(usual(0, "", "0"), 0, 3, &entry::size, "32768X\n"), {0}, std::nullopt},
        cache_case{"size_negative", with(usual(0, "", "0"), 0, 3, &entry::size, "-32K\n"), {0}, std::nullopt},
        cache_case{"size_beyond_64_bits",
                   with(usual(0, "", "0"), 0, 3, &entry::size, "18014398509481984K\n"),
                   {0},
                   std::nullopt},
        cache_case{"size_missing", with(usual(0, "", "0"), 0, 3, &entry::size, absent), {0}, std::nullopt},
        cache_case{"level_garbage", with(usual(0, "32M", "0"), 0, 3, &entry::level, "three\n"), {0}, std::nullopt},
        cache_case{"level_missing", with(usual(0, "32M", "0"), 0, 1, &entry::level, absent), {0}, std::nullopt},
        cache_case{"type_unknown", with(usual(0, "32M", "0"), 0, 2, &entry::type, "Victim\n"), {0}, std::nullopt}),
    [](const ::testing::TestParamInfo<cache_case>& info) { return info.param.name; });

// Without arguments the function returns a plain size, not an optional, so there must be a
// positive answer on whatever machine runs the test; the exact value depends on that machine.
TEST(last_level_cache, this_machine) {
  const std::size_t bytes = parallel::last_level_cache();
  EXPECT_GT(bytes, 0u);
}

// Here the root itself is missing, not just a processor below it; the answer must still be
// nullopt, and an exception would fail the test.
TEST(last_level_cache, no_root) {
  const std::vector<unsigned> cpus{0};
  EXPECT_EQ(parallel::last_level_cache("/nonexistent/velmor/cpu", cpus), std::nullopt);
}

}  // namespace
}  // namespace velmor::testing
