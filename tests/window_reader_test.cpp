// The window reader against the one-stream reader: the same numbers, verdicts,
// lines and texts, and through input the same lines, queries and messages,
// whatever the windows and parts cut; and the file's own troubles (shrinking,
// growing, sparse, not a regular file).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "base/failure.hpp"
#include "parallel/parallel.hpp"
#include "reading/input.hpp"
#include "reading/reader.hpp"
#include "reading/window_reader.hpp"
#include "support.hpp"

namespace velmor {
namespace {

const char* name(verdict v) {
  switch (v) {
    case verdict::number:
      return "number";
    case verdict::end_of_file:
      return "end_of_file";
    case verdict::not_a_number:
      return "not_a_number";
    case verdict::out_of_range:
      return "out_of_range";
  }
  return "?";
}

// Every token of the file in turn, to its end, each asked for as the format
// asks (judged in full now and then, else next() of 32 or 64 bits), going on
// after a bad one: the numbers, and the verdict, line and text of the rest.
template <class R>
std::string transcript(R& in) {
  std::string out;
  for (std::size_t i = 0; i < 100'000; ++i) {
    std::int64_t v = 0;
    verdict got{};
    if (i % 7 == 0) {
      got = in.judge(i % 2 == 0 ? 32 : 64, v);
    } else if (i % 3 == 0) {
      std::int32_t w = 0;
      got = in.next(w);
      v = w;
    } else {
      got = in.next(v);
    }
    if (got == verdict::number) {
      out += std::to_string(v) + " ";
    } else {
      const token_seen seen = in.last();
      out += std::string("[") + name(got) + " line " + std::to_string(seen.line) + " " + seen.text + "] ";
    }
    if (got == verdict::end_of_file) return out;
  }
  return out + "[no end]";
}

// The numbers of 64 bits up to the first token that is none, then what that
// one is.
template <class R>
std::string numbers(R& in) {
  std::string out;
  std::int64_t v = 0;
  verdict got{};
  while ((got = in.next(v)) == verdict::number) out += std::to_string(v) + " ";
  const token_seen seen = in.last();
  return out + "[" + name(got) + " line " + std::to_string(seen.line) + " " + seen.text + "]";
}

// The windows and grains (of the parse and of the reads) the texts are cut
// by: every boundary falls on every kind of byte of the short texts below, a
// token longer than a window among them.
const std::vector<std::size_t> windows = {1,  2,  3,  4,  5,  6,  7,  8,  9,  11,  13,
                                          16, 17, 23, 31, 40, 41, 44, 47, 64, 100, 4096};
const std::vector<std::size_t> grains = {1, 5, std::size_t{1} << 20};

class window_reader_test : public testing::scratch_dir {
 protected:
  std::string path() const { return (dir / "velmor.in").string(); }

  std::string one_stream() {
    reader in(path());
    return transcript(in);
  }

  // Each text under every window and grain against the one-stream reader.
  void against_one_stream(const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
      write("velmor.in", text);
      const std::string want = one_stream();
      for (const std::size_t window : windows) {
        for (const std::size_t grain : grains) {
          window_reader in(path(), team, {window, grain, grain});
          ASSERT_EQ(transcript(in), want) << "window " << window << ", grain " << grain << ", text '" << text << "'";
        }
      }
    }
  }

  // What input makes of the file: the lines and queries, or the message it
  // fails with (without the directory).
  static std::string outcome(input& in) {
    std::string out;
    try {
      const std::vector<abc> line = in.read_lines();
      for (const abc f : line) out += std::to_string(f.intercept) + "," + std::to_string(f.slope) + " ";
      const std::int32_t q = in.read_query_count();
      out += "| " + std::to_string(q) + " | ";
      std::vector<query> batch(3);
      for (std::int64_t done = 0; done < q;) {
        const std::size_t m = std::min<std::size_t>(batch.size(), static_cast<std::size_t>(q - done));
        in.read_queries(std::span(batch).first(m), done + 1, line.size());
        for (std::size_t j = 0; j < m; ++j)
          out += std::to_string(batch[j].a) + "," + std::to_string(batch[j].b) + "," + std::to_string(batch[j].x) + " ";
        done += static_cast<std::int64_t>(m);
      }
    } catch (const failure& e) {
      out += std::string("failure: ") + e.what();
    }
    return out;
  }

  // The text through input on one stream and on the team with `options`.
  void same_through_input(const std::string& text, window_options options) {
    write("velmor.in", text);
    input one(path());
    const std::string want = outcome(one);
    input many(path(), team, options);
    ASSERT_EQ(outcome(many), want) << "window " << options.window << ", grain " << options.grain << ", text '" << text
                                   << "'";
  }

  const parallel::team team{4};
};

const std::string pad(45, '0');

TEST_F(window_reader_test, team_has_threads) {
  // Else the parts would never run side by side (the tests below still cut
  // the same windows and parts, on one thread).
  if (!parallel::threaded()) GTEST_SKIP() << "velmor is built without threads (no oneTBB): a team is one thread";
  if (parallel::processors() < 2) GTEST_SKIP() << "this process may run on one processor only: a team is one thread";
  ASSERT_GT(team.size(), 1u) << "a team of 4 on " << parallel::processors() << " processors started no second thread";
}

TEST_F(window_reader_test, bad_tokens_wherever_a_boundary_falls) {
  against_one_stream({
      "",
      "   \n\t ",
      "7",
      "3\n1 2\n3 4\n5 6\n2\n1 3 1\n2 2 5\n",
      "1 2 x 4 5",
      "12x 5 6",
      "x",
      "1 2 3\xff 4",
      std::string("5 \0 6 7", 7),
      "- + +-1 --1 1- -0 +0 +12 0x10 1e5 5.",
      "9223372036854775807 -9223372036854775808 9223372036854775808 -9223372036854775809 "
      "2147483647 2147483648 -2147483648 -2147483649 99999999999999999999",
      "000000000000000000000000000001 -0000000000000000000009223372036854775808 1",
  });
}

TEST_F(window_reader_test, every_kind_of_line_end) {
  // A CR LF split by a boundary counts once; a lone CR counts; the end of the
  // file after a line end starts no line.
  against_one_stream({
      "1\n2\r\n3\r4\n\n5\r\r6\r\n\r\n7 x",
      "\r\n\r\n\r\r\n\n\r x",
      "1\r\n2\r\n3\r\n",
      "1\r2\r3\r",
      "1\n2\n3\r\n\r",
      "\r\r\r\r\r\r\r\r\r\r\r\n\n\n\n\n\n\n\n\n\n\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n1 2 3 y\r\n",
      "1 \v2\f 3\t4\r\n\t\r5 \x01",
  });
}

TEST_F(window_reader_test, long_tokens_split_by_a_boundary_or_longer_than_a_window) {
  against_one_stream({
      "1\n" + pad + "123 " + pad + "7\r\n-" + pad + "9223372036854775808 +" + pad + "5 z",
      pad + "9223372036854775808 1",
      "2 \r\n" + pad + "1x 4",
      "2 " + pad + "12345678901234567890123 4",
      pad + "2147483648 " + pad + "2147483647 -" + pad + "2147483649 3",
      "-" + pad + pad + pad + "1 2 " + pad + pad + "\n",
      "1 2 " + pad + "1" + std::string(60, '7') + " 3",
      "+" + pad + "-1 2",
      "\n\n" + pad + "\r\n\r\n" + pad,
  });
}

TEST_F(window_reader_test, a_token_longer_than_the_readers_buffer) {
  // Longer than the one-stream reader's whole buffer as well as the window.
  const std::string zeros(3 << 20, '0');
  for (const std::string& text : {"1\r\n" + zeros + "5 6\n" + zeros + "x 7",
                                  "-" + zeros + "9223372036854775808\r" + zeros + "9223372036854775808"}) {
    write("velmor.in", text);
    const std::string want = one_stream();
    for (const std::size_t window : {std::size_t{4096}, std::size_t{1} << 20, std::size_t{8} << 20}) {
      window_reader in(path(), team, {window, 1000, 1000});
      EXPECT_EQ(transcript(in), want) << "window " << window;
    }
  }
}

// A velmor.in through input, cut at every byte: the end of the file in each
// field, and the header's numbers split by a boundary.
TEST_F(window_reader_test, every_prefix_of_a_velmor_in) {
  const std::string text = "3\r\n-12 +5\n" + pad + "7 -9223372036854775808\r0 9223372036854775807\n4\n1 3 1\r\n" + pad +
                           "2 2 -2147483648\n3 1 2147483647\r\n-5 9 0\n";
  for (std::size_t size = 0; size <= text.size(); ++size) {
    for (const window_options options : {window_options{1, 1, 1}, window_options{3, 1, 1}, window_options{7, 2, 1},
                                         window_options{16, 1, 5}, window_options{50, 4, 4}}) {
      same_through_input(text.substr(0, size), options);
    }
  }
}

TEST_F(window_reader_test, messages_of_each_field) {
  for (const std::string& text : std::vector<std::string>{
           "-1\n",
           "2147483648 1 2",
           pad + "2147483648",
           "1 1 2\n2 1 2 3 1 2 x",
           "1 1 2\n2 1 2 3 1 2 " + pad + "2147483648",
           "1 1 2\n1 1 2 -2147483649",
           "2 1 2\r\n3 9223372036854775808",
           "1 1 2 0 garbage after the last query \xff",
           "1 1 2 -7",
           "1 1 2 1 1 1 1 trailing",
       }) {
    for (const window_options options :
         {window_options{1, 1, 1}, window_options{4, 1, 1}, window_options{9, 3, 2}, window_options{}}) {
      same_through_input(text, options);
    }
  }
}

// Random velmor.in texts with odd tokens, odd white space, cut short or with
// text after the last query, through input on both paths.
TEST_F(window_reader_test, random_texts_through_input) {
  std::mt19937_64 rng(11);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::vector<std::string> odd = {"x",
                                        "1x",
                                        "-",
                                        "+",
                                        "--3",
                                        "9223372036854775808",
                                        "-9223372036854775809",
                                        "2147483648",
                                        "-2147483649",
                                        "\xff",
                                        std::string(1, '\0'),
                                        pad + "1y",
                                        pad + "99999999999999999999",
                                        "0x1"};
  const std::vector<std::string> spaces = {" ", " ", " ", "\n", "\r\n", "\r", "\t", "  \n", "\v\f", "\r\n\r\n"};
  const auto number = [&](bool wide) {
    std::int64_t v = 0;
    switch (pick(4)) {
      case 0:
        v = static_cast<std::int64_t>(rng() % 20) - 5;
        break;
      case 1:
        v = wide ? static_cast<std::int64_t>(rng()) : static_cast<std::int32_t>(rng());
        break;
      default:
        v = static_cast<std::int64_t>(rng() % 2001) - 1000;
    }
    std::string s = std::to_string(v);
    if (pick(8) == 0) s = (v < 0 ? "-" : "") + std::string(pick(50), '0') + std::to_string(v < 0 ? -(v + 1) : v);
    if (pick(10) == 0 && v >= 0) s = "+" + s;
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const auto token = [&](bool wide) {
      text += pick(60) == 0 ? odd[pick(odd.size())] : number(wide);
      text += spaces[pick(spaces.size())];
    };
    const std::size_t n = pick(6);
    text += std::to_string(n) + spaces[pick(spaces.size())];
    for (std::size_t i = 0; i < 2 * n; ++i) token(true);
    const std::size_t q = pick(6);
    text += std::to_string(q) + spaces[pick(spaces.size())];
    for (std::size_t j = 0; j < 3 * q; ++j) token(false);
    if (pick(4) == 0) text.resize(pick(text.size() + 1));
    if (pick(4) == 0) text += odd[pick(odd.size())] + " more";
    for (const window_options options :
         {window_options{1 + pick(12), 1 + pick(8), 1 + pick(8)}, window_options{1 + pick(200), 1, 1 + pick(40)}}) {
      same_through_input(text, options);
    }
  }
}

// The defaults on a velmor.in of several megabytes: many parts of one window
// and a second window.
TEST_F(window_reader_test, a_large_velmor_in_with_the_defaults) {
  std::mt19937_64 rng(3);
  std::string text = "200000\n";
  for (int i = 0; i < 200'000; ++i)
    text += std::to_string(static_cast<std::int64_t>(rng())) + " " + std::to_string(static_cast<std::int32_t>(rng())) +
            (i % 2 ? "\r\n" : "\n");
  text += "300000\n";
  for (int j = 0; j < 300'000; ++j)
    text += std::to_string(rng() % 200'000) + " 200000 " + std::to_string(rng() % 99) + "\n";
  ASSERT_GT(text.size(), std::size_t{8} << 20);
  same_through_input(text, {});
  same_through_input(text + "x", {});
  // A bad token in the second window.
  same_through_input(text.substr(0, text.size() - 3) + "?\n", {});
}

TEST_F(window_reader_test, a_file_truncated_between_windows) {
  // Tokens of three bytes each: the first window of 16 bytes holds five and
  // is cut after the fifth's space, at byte 15.
  const std::string text = "10 11 12 13 14 15 16 17 18 19 20 ";
  for (const std::size_t size : {std::size_t{15}, std::size_t{16}, std::size_t{17}, std::size_t{22}}) {
    write("velmor.in", text.substr(0, size));
    reader short_file(path());
    const std::string want = numbers(short_file);
    write("velmor.in", text);
    window_reader in(path(), team, {16, 1, 1});
    std::string got;
    for (int i = 0; i < 5; ++i) {
      std::int64_t v = 0;
      ASSERT_EQ(in.next(v), verdict::number);
      got += std::to_string(v) + " ";
    }
    std::filesystem::resize_file(path(), size);
    EXPECT_EQ(got + numbers(in), want) << size;
  }
}

TEST_F(window_reader_test, a_file_that_grows_is_read_on) {
  write("velmor.in", "1 2 3 ");
  window_reader in(path(), team, {4, 1, 1});
  std::int64_t v = 0;
  ASSERT_EQ(in.next(v), verdict::number);
  EXPECT_EQ(v, 1);
  {
    std::ofstream f(path(), std::ios::binary | std::ios::app);
    f << "4\n5";
  }
  EXPECT_EQ(transcript(in), "2 3 4 5 [end_of_file line 2 ] ");
}

// A file of a terabyte of NUL bytes after its count, with no disk behind it:
// the same message as the one-stream reader's, and as soon.
TEST_F(window_reader_test, a_sparse_terabyte) {
  write("velmor.in", "1 ");
  std::error_code ec;
  std::filesystem::resize_file(path(), std::uintmax_t{1} << 40, ec);
  if (ec) GTEST_SKIP() << "no sparse file of a terabyte here: " << ec.message();
  const auto start = std::chrono::steady_clock::now();
  input one(path());
  const std::string want = outcome(one);
  input many(path(), team);
  EXPECT_EQ(outcome(many), want);
  EXPECT_NE(want.find("expected the intercept of line 1, found '\\x00\\x00"), std::string::npos) << want;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(window_reader_test, failures_worded_as_the_one_streams) {
  const std::string missing = (dir / "absent").string();
  EXPECT_THROW(
      {
        try {
          window_reader in(missing, team);
        } catch (const failure& e) {
          EXPECT_EQ(std::string(e.what()), "cannot open " + missing + ": No such file or directory");
          throw;
        }
      },
      failure);
  // A directory opens, then cannot be read; through input it goes to the
  // one-stream reader, which fails the same.
  std::filesystem::create_directory(dir / "d");
  const std::string d = (dir / "d").string();
  std::int64_t v = 0;
  try {
    window_reader in(d, team);
    (void)in.next(v);
    ADD_FAILURE() << "a directory was read";
  } catch (const failure& e) {
    EXPECT_EQ(std::string(e.what()), "cannot read " + d + ": Is a directory");
  }
  input many(d, team);
  EXPECT_EQ(outcome(many), "failure: cannot read " + d + ": Is a directory");
}

TEST_F(window_reader_test, a_fifo_is_read_as_one_stream) {
  ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
  ASSERT_EQ(std::system(("timeout 20 sh -c \"printf '1\\n5 6\\r\\n1 1 1 1 x' >'" + path() + "'\" &").c_str()), 0);
  input many(path(), team);
  // A descriptor that cannot seek: pread would fail there.
  EXPECT_EQ(outcome(many), "5,6 | 1 | 0,1,0 ");
}

}  // namespace
}  // namespace velmor
