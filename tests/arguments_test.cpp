// The command line, one table: what parse_arguments makes of each (the
// files, the thread count, the flags, or the message of what is bad), and,
// for each that names no other file, the program run with it: the answers,
// or status 2, the message and where the help is on standard error, nothing
// on standard output, no file touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "command/arguments.hpp"
#include "support.hpp"

namespace velmor {
namespace {

using action = arguments::action;

struct argument_case {
  std::vector<std::string> args;
  std::string error = {};     // what is bad, without "velmor: "; empty for nothing
  action what = action::run;  // action::bad wherever `error` is given
  std::string input = "velmor.in";
  std::string output = "velmor.out";
  unsigned threads = 1;  // 0: one per processor, anything from 1 to max_threads
  bool sync = false;
  bool progress = false;
  bool which = false;
};

const std::vector<argument_case> cases = {
    // Files.
    {.args = {}},
    {.args = {"runs/day-12.in"}, .input = "runs/day-12.in"},
    {.args = {"-o", "out/a.txt", "x.in"}, .input = "x.in", .output = "out/a.txt"},
    {.args = {"-oa.txt"}, .output = "a.txt"},
    {.args = {"--output=a.txt", "--output", "b.txt"}, .output = "b.txt"},
    {.args = {"-o", "-", "-"}, .input = "-", .output = "-"},
    {.args = {"--", "-odd-name.in"}, .input = "-odd-name.in"},
    {.args = {"-", "--progress", "-j", "2"}, .input = "-", .threads = 2, .progress = true},
    {.args = {"a.in", "b.in"}, .error = "extra operand 'b.in'"},
    {.args = {"--", "a.in", "--"}, .error = "extra operand '--'"},
    {.args = {"velmor.in", "b"}, .error = "extra operand 'b'"},
    {.args = {"-j", "2", "--", "velmor.in", "-j"}, .error = "extra operand '-j'"},
    {.args = {"-o"}, .error = "option '-o' needs a file name"},
    {.args = {"--output"}, .error = "option '--output' needs a file name"},
    {.args = {"--output="}, .error = "option '--output' needs a file name"},
    // Thread counts, the last one given counting.
    {.args = {"-j", "1"}},
    {.args = {"-j4"}, .threads = 4},
    {.args = {"-j", "7"}, .threads = 7},
    {.args = {"--threads=3"}, .threads = 3},
    {.args = {"--threads", "2"}, .threads = 2},
    {.args = {"-j", "0"}, .threads = 0},
    {.args = {"-j", "1024"}, .threads = 1024},
    {.args = {"-j", "3", "-j", "1"}},
    {.args = {"-j7", "--threads=5"}, .threads = 5},
    {.args = {"-j"}, .error = "invalid thread count '' (-j needs a number)"},
    {.args = {"-j", "x"}, .error = "invalid thread count 'x': -j takes 0 to 1024"},
    {.args = {"-j", "-1"}, .error = "invalid thread count '-1': -j takes 0 to 1024"},
    {.args = {"-j", "99999"}, .error = "invalid thread count '99999': -j takes 0 to 1024"},
    {.args = {"-j", "1025"}, .error = "invalid thread count '1025': -j takes 0 to 1024"},
    {.args = {"-j", "2000", "x"}, .error = "invalid thread count '2000': -j takes 0 to 1024"},
    {.args = {"--threads=2000"}, .error = "invalid thread count '2000': --threads takes 0 to 1024"},
    {.args = {"--threads", "-3"}, .error = "invalid thread count '-3': --threads takes 0 to 1024"},
    {.args = {"--threads="}, .error = "invalid thread count '': --threads takes 0 to 1024"},
    {.args = {"-j", "2x"}, .error = "invalid thread count '2x': -j takes 0 to 1024"},
    // Flags.
    {.args = {"--sync"}, .sync = true},
    {.args = {"-j", "2", "--sync"}, .threads = 2, .sync = true},
    {.args = {"--progress"}, .progress = true},
    {.args = {"--which"}, .which = true},
    {.args = {"--which", "-j", "3", "--which"}, .threads = 3, .which = true},
    {.args = {"--which=yes"}, .error = "unrecognized argument '--which=yes'"},
    {.args = {"-j", "2", "--help"}, .what = action::help},
    {.args = {"-h"}, .what = action::help},
    {.args = {"x.in", "-h"}, .what = action::help},
    {.args = {"--version"}, .what = action::version},
    {.args = {"-x"}, .error = "unrecognized argument '-x'"},
    {.args = {"-hj2"}, .error = "unrecognized argument '-hj2'"},
    {.args = {"--progres"}, .error = "unrecognized argument '--progres'"},
    {.args = {"--frobnicate"}, .error = "unrecognized argument '--frobnicate'"},
};

// The row's words, each quoted as a shell takes it.
std::string shown(const argument_case& c) {
  std::string s;
  for (const std::string& arg : c.args) s += "'" + arg + "' ";
  return s;
}

// What parse_arguments makes of the row.
void expect_parsed(const argument_case& c) {
  const arguments a = parse_arguments(c.args);
  if (!c.error.empty()) {
    EXPECT_EQ(a.what, action::bad) << shown(c);
    EXPECT_EQ(a.error, c.error) << shown(c);
    return;
  }
  EXPECT_EQ(a.what, c.what) << shown(c);
  if (c.what != action::run) return;
  EXPECT_EQ(a.input, c.input) << shown(c);
  EXPECT_EQ(a.output, c.output) << shown(c);
  if (c.threads == 0) {
    EXPECT_GE(a.threads, 1u) << shown(c);
    EXPECT_LE(a.threads, max_threads) << shown(c);
  } else {
    EXPECT_EQ(a.threads, c.threads) << shown(c);
  }
  EXPECT_EQ(a.sync, c.sync) << shown(c);
  EXPECT_EQ(a.progress, c.progress) << shown(c);
  EXPECT_EQ(a.which, c.which) << shown(c);
}

// Whether the row is also run: bad, or naming velmor.in and velmor.out alone
// and showing no progress (its summary would be on standard error).
bool runs(const argument_case& c) {
  return !c.error.empty() ||
         (c.what == action::run && c.input == "velmor.in" && c.output == "velmor.out" && !c.progress);
}

class command_line : public testing::program {
 protected:
  // The program run with the row's words on a velmor.in of two answers.
  void expect_run(const argument_case& c) {
    const bool bad = !c.error.empty();
    std::filesystem::remove(dir / "velmor.out");
    EXPECT_EQ(run(shown(c)), bad ? 2 : 0) << shown(c);
    if (bad) {
      // The one line, then where the help is: the help itself would scroll
      // the line away.
      EXPECT_EQ(err, "velmor: " + c.error + "\nTry 'velmor --help' for more information.\n") << shown(c);
      EXPECT_EQ(out, "") << shown(c);
      EXPECT_EQ(read("velmor.out"), std::nullopt) << shown(c) << " touched no file";
    } else {
      EXPECT_EQ(err, "") << shown(c);
      // Query 1 2 6 asks at x = 5, where both lines give 5: the first names it.
      EXPECT_EQ(read("velmor.out"), c.which ? "5 1\n0 2\n" : "5\n0\n") << shown(c);
    }
  }
};

TEST_F(command_line, every_case) {
  write("velmor.in", "2\n5 0\n0 1\n2\n1 2 6\n1 2 1\n");
  for (const argument_case& c : cases) {
    expect_parsed(c);
    if (runs(c)) expect_run(c);
  }
}

}  // namespace
}  // namespace velmor
