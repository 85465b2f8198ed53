// velmor in a shell: a named input and output, standard input and output as
// streams, the same file as input and output, and a reader that goes away
// (the command line itself: arguments_test.cpp).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support.hpp"

namespace velmor {
namespace {

using testing::program;

const std::string example = "4\n5 0\n0 1\n7 -2\n-3 3\n5\n1 4 1\n1 2 6\n2 3 4\n3 3 5\n1 4 -10\n";
const std::string example_out = "-3\n5\n1\n-1\n-36\n";

// Lines and queries of a few MiB: above the size from which threads read it.
std::string big_text() {
  std::mt19937_64 rng(5);
  const std::size_t n = 50'000;
  const std::size_t q = 200'000;
  std::string s = std::to_string(n) + "\n";
  for (std::size_t i = 0; i < n; ++i)
    s += std::to_string(static_cast<std::int64_t>(rng() % 2'000'001) - 1'000'000) + " " +
         std::to_string(static_cast<std::int64_t>(rng() % 2001) - 1000) + "\n";
  s += std::to_string(q) + "\n";
  for (std::size_t j = 0; j < q; ++j) {
    const std::uint64_t a = rng() % n + 1;
    const std::uint64_t b = a + rng() % (n - a + 1);
    s += std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(rng() % 4001) + "\n";
  }
  return s;
}

class streams : public program {
 protected:
  // Runs `command` under sh in the directory; its exit status as run() gives it.
  int shell(const std::string& command) {
    const int status = std::system(("cd '" + dir.string() + "' && " + command).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  static std::string velmor() { return "'" VELMOR_BINARY "'"; }
};

// Messages name the files as they were given; standard input is "-", a
// failure on standard output a "write error", as cat's are.
TEST_F(streams, messages_name_the_files) {
  std::filesystem::create_directories(dir / "runs");
  std::filesystem::create_directories(dir / "out");
  write("runs/day-12.in", "2\n5 0\nx 1\n");
  write("velmor.in", example);
  struct row {
    std::string args;
    std::string message;
  };
  const std::vector<row> rows = {
      {"runs/day-12.in", "velmor: runs/day-12.in:3: expected the intercept of line 2, found 'x'\n"},
      {"- < runs/day-12.in", "velmor: -:3: expected the intercept of line 2, found 'x'\n"},
      {"-j 4 - < runs/day-12.in", "velmor: -:3: expected the intercept of line 2, found 'x'\n"},
      {"runs/none.in", "velmor: cannot open runs/none.in: No such file or directory\n"},
      {"- < runs", "velmor: cannot read -: Is a directory\n"},
      {"-o out/none/a.txt",
       "velmor: cannot write out/none/a.txt: cannot create a file in 'out/none': No such file or "
       "directory\n"},
      {"-o out", "velmor: cannot write out: Is a directory\n"},
      {"-o - >/dev/full", "velmor: write error: No space left on device\n"},
      {"-o /dev/stdout >/dev/full", "velmor: cannot write /dev/stdout: No space left on device\n"},
      {"-o - >&-", "velmor: write error: Bad file descriptor\n"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(shell(velmor() + " " + r.args + " 2>err.txt"), 1) << r.args;
    EXPECT_EQ(read("err.txt"), r.message) << r.args;
    EXPECT_EQ(read("velmor.out"), std::nullopt) << r.args;
  }
}

// A pipeline in and out gives the bytes of the run from and to files, on one
// thread and on several (standard input that is a regular file is read by the
// threads, from where its offset stands).
TEST_F(streams, pipeline_matches_the_files) {
  const std::string text = big_text();
  write("big.in", text);
  write("head.in", "not velmor's\n" + text);
  ASSERT_EQ(run("-o want.out big.in"), 0) << err;
  const auto want = read("want.out");
  ASSERT_TRUE(want.has_value());
  for (const std::string j : {"1", "4"}) {
    const std::string v = velmor() + " -j " + j;
    const std::vector<std::string> commands = {
        "cat big.in | " + v + " -o got.out -",
        v + " -o - big.in > got.out",
        "cat big.in | " + v + " -o - - | cat > got.out",
        v + " -o - - < big.in > got.out",
        // Standard input from the middle of a file: the first line read by another.
        "{ read -r skipped; " + v + " -o - -; } < head.in > got.out",
        v + " -o /dev/stdout big.in | cat > got.out",
    };
    for (const std::string& c : commands) {
      std::filesystem::remove(dir / "got.out");
      EXPECT_EQ(shell(c), 0) << c;
      EXPECT_EQ(read("got.out"), want) << c;
    }
  }
  // -o - and -o /dev/stdout both write where standard output stands.
  for (const std::string out : {"-", "/dev/stdout"}) {
    EXPECT_EQ(shell("{ echo first; " + velmor() + " -o " + out + " big.in; } > got.out"), 0) << out;
    EXPECT_EQ(read("got.out"), "first\n" + *want) << out;
  }
  EXPECT_EQ(read("velmor.out"), std::nullopt);
}

// The input is replaced only after its last query is read and answered; a
// failed run leaves it whole.
TEST_F(streams, same_file_as_input_and_output) {
  const std::string text = big_text();
  write("ref.in", text);
  ASSERT_EQ(run("-o ref.out ref.in"), 0) << err;
  for (const std::string j : {"1", "4"}) {
    write("data.in", text);
    EXPECT_EQ(run("-j " + j + " -o data.in data.in"), 0) << err;
    EXPECT_EQ(read("data.in"), read("ref.out")) << j;
    const std::string bad = "2\n1 1\n2 2\n2\n1 2 1\n1 x 1\n";
    write("data.in", bad);
    EXPECT_EQ(run("-j " + j + " -o data.in data.in"), 1);
    EXPECT_EQ(err, "velmor: data.in:6: expected r of query 2, found 'x'\n");
    EXPECT_EQ(read("data.in"), bad);
  }
  // Nothing left beside them: no new file of a failed run.
  EXPECT_EQ(others().size(), 3u);
}

// A reader that goes away ends velmor as it ends cat: by SIGPIPE, without a
// message; where SIGPIPE is ignored, "write error: Broken pipe", status 1.
TEST_F(streams, closed_reader_on_standard_output) {
  write("big.in", big_text());
  for (const std::string j : {"1", "4"}) {
    const std::string v = velmor() + " -j " + j + " -o - big.in";
    EXPECT_EQ(shell("bash -c '" + v + " 2>err.txt | head -c 10 >/dev/null; exit ${PIPESTATUS[0]}'"), 128 + SIGPIPE)
        << j;
    EXPECT_EQ(read("err.txt"), "") << j;
    EXPECT_EQ(shell("bash -c 'trap \"\" PIPE; " + v + " 2>err.txt | head -c 10 >/dev/null; exit ${PIPESTATUS[0]}'"), 1)
        << j;
    EXPECT_EQ(read("err.txt"), "velmor: write error: Broken pipe\n") << j;
  }
}

// --progress on threads, standard error to a file: the answers are those of a
// run without it, and the summary counts every query (the ThreadSanitizer
// build runs this one too).
TEST_F(streams, threaded_progress_into_a_file) {
  write("big.in", big_text());
  ASSERT_EQ(run("-o want.out big.in"), 0) << err;
  for (const std::string j : {"1", "4"}) {
    EXPECT_EQ(run("--progress -j " + j + " -o got.out big.in"), 0) << err;
    EXPECT_EQ(read("got.out"), read("want.out")) << j;
    EXPECT_TRUE(err.starts_with("velmor: answered 200,000 queries over 50,000 lines in ")) << err;
    EXPECT_EQ(err.find('\r'), std::string::npos) << err;
    EXPECT_EQ(err.back(), '\n') << err;
  }
}

}  // namespace
}  // namespace velmor
