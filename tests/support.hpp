// Shared by the tests: a naive minimum to check against, a scratch directory,
// and the program run in one.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "envelope/envelope.hpp"

namespace velmor::testing {

__extension__ using i128 = __int128;

// The exact smallest value at x among lines [a, b), by trying them all in
// 128-bit arithmetic; INF when the range is empty.
inline i128 brute_exact(const std::vector<abc>& line, std::int64_t a, std::int64_t b, std::int64_t x) {
  if (a >= b) return INF;
  i128 best = 0;
  for (std::int64_t i = a; i < b; ++i) {
    const abc f = line[static_cast<std::size_t>(i)];
    const i128 v = static_cast<i128>(f.slope) * x + f.intercept;
    if (i == a || v < best) best = v;
  }
  return best;
}

// The same reduced to 64 bits in two's complement.
inline std::int64_t brute(const std::vector<abc>& line, std::int64_t a, std::int64_t b, std::int64_t x) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(brute_exact(line, a, b, x)));
}

// The exact smallest value at x among lines [a, b) and the line that gives
// it, the smallest number among the lines of that value, by trying them all
// in 128-bit arithmetic; INF and -1 when the range is empty.
struct which_brute {
  i128 value;
  std::int64_t line;
};
inline which_brute brute_which(const std::vector<abc>& line, std::int64_t a, std::int64_t b, std::int64_t x) {
  if (a >= b) return {INF, -1};
  which_brute best{0, -1};
  for (std::int64_t i = a; i < b; ++i) {
    const abc f = line[static_cast<std::size_t>(i)];
    const i128 v = static_cast<i128>(f.slope) * x + f.intercept;
    if (best.line < 0 || v < best.value) best = {v, i};
  }
  return best;
}

// The tree shapes the tests build: every fan-out the build offers, each over
// blocks of 1, 2, 8 and 16 lines (blocks of one line build every hull above
// them by merging, larger ones sort their lines first).
inline const std::vector<tree_shape>& tree_shapes() {
  static const std::vector<tree_shape> all = [] {
    std::vector<tree_shape> shapes;
    for (unsigned fan = 1; fan <= max_fan_bits; ++fan) {
      for (const unsigned block : {0u, 1u, 3u, 4u}) shapes.push_back({block, fan});
    }
    return shapes;
  }();
  return all;
}

// "block8_fan4" for blocks of 8 lines under nodes of 4 children.
inline std::string shape_name(tree_shape s) {
  return "block" + std::to_string(1u << s.block_bits) + "_fan" + std::to_string(1u << s.fan_bits);
}

// A fresh directory, removed with everything in it when the test ends.
class scratch_dir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "velmor-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir = templ;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(dir, ec);
  }

  void write(const std::string& name, const std::string& text) const {
    std::ofstream f(dir / name, std::ios::binary);
    f << text;
  }
  std::optional<std::string> read(const std::string& name) const {
    std::ifstream f(dir / name, std::ios::binary);
    if (!f) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // Names in the directory other than velmor.in and velmor.out.
  std::vector<std::string> others() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name != "velmor.in" && name != "velmor.out") names.push_back(name);
    }
    return names;
  }

  std::filesystem::path dir;
};

// A scratch directory to run the program in.
class program : public scratch_dir {
 protected:
  // Runs velmor in the directory; its exit status, stderr in `err`.
  int run(const std::string& args = "") {
    const std::string cmd = "cd '" + dir.string() + "' && '" VELMOR_BINARY "' " + args + " >'" +
                            (dir / ".stdout").string() + "' 2>'" + (dir / ".stderr").string() + "'";
    const int status = std::system(cmd.c_str());
    out = read(".stdout").value_or("");
    err = read(".stderr").value_or("");
    std::filesystem::remove(dir / ".stdout");
    std::filesystem::remove(dir / ".stderr");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string out;
  std::string err;
};

}  // namespace velmor::testing
