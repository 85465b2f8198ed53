// The reader's contract: the eight-byte digit groups against a plain loop, the
// plain-number rule against std::from_chars, the line named in a message
// whatever the line ends and however many, and a token without end read in
// bounded memory and time.
#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "base/failure.hpp"
#include "base/io_buffer.hpp"
#include "reading/input.hpp"
#include "reading/reader.hpp"
#include "scan/digits.hpp"
#include "scan/line_ends.hpp"
#include "scan/number.hpp"
#include "support.hpp"

namespace velmor {
namespace {

// Every byte value at every position of a group, after digits and before
// each of a digit, a non-digit and the byte that carries furthest: how many
// digits lead the group and their value, against a plain loop.
TEST(digit_groups, every_byte_at_every_position) {
  for (unsigned at = 0; at < 8; ++at) {
    for (unsigned byte = 0; byte < 256; ++byte) {
      for (const unsigned after : {unsigned{'7'}, unsigned{':'}, 0xFFu}) {
        std::array<unsigned char, 8> group{};
        for (unsigned i = 0; i < 8; ++i)
          group[i] = i < at ? static_cast<unsigned char>('1' + i) : static_cast<unsigned char>(after);
        group[at] = static_cast<unsigned char>(byte);
        unsigned run = 0;
        std::uint64_t value = 0;
        while (run < 8 && group[run] >= '0' && group[run] <= '9') value = 10 * value + (group[run++] - '0');

        const std::uint64_t chunk = digits::load8(reinterpret_cast<const char*>(group.data()));
        ASSERT_EQ(digits::run(chunk), run) << "byte " << byte << " at " << at << " before " << after;
        if (run > 0) {
          ASSERT_EQ(digits::value(chunk, run), value) << "byte " << byte << " at " << at << " before " << after;
        }
      }
    }
  }
}

TEST(digit_groups, white_space_is_the_c_locales) {
  for (unsigned c = 0; c < 256; ++c) {
    const bool plain = c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    EXPECT_EQ(digits::is_space(static_cast<char>(c)), plain) << c;
  }
}

// Line ends: a CR, an LF, or CR LF as one; random mixes and long runs of each
// (a byte counter that wraps shows after 256) against a plain loop.
TEST(line_ends, count_against_a_plain_loop) {
  std::mt19937 rng(5);
  std::vector<std::string> texts;
  for (const char* end : {"\n", "\r", "\r\n"}) {
    for (const std::size_t n : {255, 256, 300, 1000}) {
      std::string t;
      for (std::size_t i = 0; i < n; ++i) t += end;
      texts.push_back(t);
    }
  }
  for (int i = 0; i < 200; ++i) {
    std::string t(rng() % 1200, ' ');
    for (char& c : t) c = "\r\nx"[rng() % 3];
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    for (const bool after_cr : {false, true}) {
      std::uint64_t want = 0;
      for (std::size_t i = 0; i < t.size(); ++i) {
        const bool cr_before = i == 0 ? after_cr : t[i - 1] == '\r';
        want += t[i] == '\r' || (t[i] == '\n' && !cr_before) ? 1 : 0;
      }
      ASSERT_EQ(line_ends(t.data(), t.size(), after_cr), want) << t.size() << " bytes";
    }
  }
}

// The plain-number rule every reader shares, against std::from_chars: random
// tokens of signs, zeros, digits and a stray byte, up to 40 bytes (the longest
// a message shows whole), and the edges of both ranges. A token that is all
// digits after its sign is out of range when from_chars says so; anything
// else in it makes it no number at all.
TEST(plain_number, against_from_chars) {
  const auto expected = [](const std::string& tok, unsigned bits, std::int64_t& v) {
    const char* first = tok.data();
    const char* const last = first + tok.size();
    if (first != last && *first == '+') ++first;
    if (first == last || (first != tok.data() && !(*first >= '0' && *first <= '9'))) return verdict::not_a_number;
    std::from_chars_result res{};
    if (bits == 32) {
      std::int32_t w = 0;
      res = std::from_chars(first, last, w);
      v = w;
    } else {
      res = std::from_chars(first, last, v);
    }
    if (res.ptr != last || (res.ec != std::errc{} && res.ec != std::errc::result_out_of_range))
      return verdict::not_a_number;
    return res.ec == std::errc{} ? verdict::number : verdict::out_of_range;
  };
  std::vector<std::string> tokens = {"",
                                     "-",
                                     "+",
                                     "+-1",
                                     "-+1",
                                     "-0",
                                     "+0",
                                     "2147483647",
                                     "2147483648",
                                     "-2147483648",
                                     "-2147483649",
                                     "9223372036854775807",
                                     "9223372036854775808",
                                     "-9223372036854775808",
                                     "-9223372036854775809",
                                     "99999999999999999999",
                                     "99999999999999999999x",
                                     "-00000000000000000000000000002147483648",
                                     "+000000000000000000009223372036854775807"};
  std::mt19937 rng(17);
  const std::string alphabet = "0000123456789-+x";
  for (int i = 0; i < 20000; ++i) {
    std::string tok(1 + rng() % 40, '0');
    for (char& c : tok) c = alphabet[rng() % alphabet.size()];
    if (rng() % 2 == 0) tok[0] = "+-"[rng() % 2];
    tokens.push_back(tok);
  }
  for (const std::string& tok : tokens) {
    for (const unsigned bits : {32u, 64u}) {
      std::int64_t want = 0;
      std::int64_t got = 0;
      const verdict expect = expected(tok, bits, want);
      ASSERT_EQ(scan::judge_plain(tok.data(), tok.data() + tok.size(), bits, got), expect)
          << "'" << tok << "' in " << bits << " bits";
      if (expect == verdict::number) {
        ASSERT_EQ(got, want) << "'" << tok << "' in " << bits << " bits";
      }
    }
  }
}

// The message that reading the lines of `text` fails with.
class messages : public testing::scratch_dir {
 protected:
  std::string failure_of(const std::string& text) {
    write("velmor.in", text);
    input in((dir / "velmor.in").string());
    try {
      in.read_lines();
    } catch (const failure& e) {
      const std::string msg = e.what();
      const std::string path = (dir / "velmor.in").string();
      return msg.rfind(path, 0) == 0 ? "velmor.in" + msg.substr(path.size()) : msg;
    }
    return "no failure";
  }
};

TEST_F(messages, after_many_line_ends_of_each_kind) {
  for (const std::string end : {"\n", "\r", "\r\n"}) {
    for (const int n : {255, 256, 300}) {
      std::string ends;
      for (int i = 0; i < n; ++i) ends += end;
      const std::string line = std::to_string(n + 1);
      EXPECT_EQ(failure_of("1" + ends + "x 0"), "velmor.in:" + line + ": expected the intercept of line 1, found 'x'")
          << n;
      // At the end of the file, the last line; a line end that ends the file
      // starts none.
      EXPECT_EQ(failure_of("1" + ends + "5" + end),
                "velmor.in:" + line + ": expected the slope of line 1, found end of file")
          << n;
    }
  }
}

TEST_F(messages, line_ends_split_by_a_refill) {
  // The buffer's first fill ends with a CR; the next byte is an LF (one line
  // end) or the token (after a line end of its own).
  const std::string head = "1" + std::string(io_buffer_size - 2, ' ') + "\r";
  ASSERT_EQ(head.size(), io_buffer_size);
  EXPECT_EQ(failure_of(head + "\nx"), "velmor.in:2: expected the intercept of line 1, found 'x'");
  EXPECT_EQ(failure_of(head + "x"), "velmor.in:2: expected the intercept of line 1, found 'x'");
  EXPECT_EQ(failure_of(head + "\n"), "velmor.in:1: expected the intercept of line 1, found end of file");
}

TEST_F(messages, a_long_token_judged_as_it_streams) {
  // A token longer than the buffer: still read exactly, or failed at once.
  const std::string zeros(3 * io_buffer_size, '0');
  EXPECT_EQ(failure_of("1 -" + zeros + "9223372036854775808 x"),
            "velmor.in:1: expected the slope of line 1, found 'x'");
  EXPECT_EQ(failure_of("1 " + zeros + "9223372036854775808 0"),
            "velmor.in:1: expected the intercept of line 1, found '" + zeros.substr(0, 40) +
                "...' (out of the 64-bit range)");
  EXPECT_EQ(failure_of(zeros + "12345678901"), "velmor.in:1: expected the number of lines, found '" +
                                                   zeros.substr(0, 40) + "...' (out of the 32-bit range)");
  EXPECT_EQ(failure_of("1\r" + zeros + "1."),
            "velmor.in:2: expected the intercept of line 1, found '" + zeros.substr(0, 40) + "...'");
  // A long token that starts 45 bytes before the end of the buffer's first
  // fill and ends after it, line ends following.
  const std::string head = "1\n" + std::string(io_buffer_size - 45 - 2, ' ');
  EXPECT_EQ(failure_of(head + zeros.substr(0, 45) + "5x" + std::string(100, '\n')),
            "velmor.in:2: expected the intercept of line 1, found '" + zeros.substr(0, 40) + "...'");
}

TEST_F(messages, many_long_tokens_then_a_bad_one) {
  // Zero-padded numbers over 40 bytes on every line, within one buffer and
  // across refills: the bad token's line is still counted right.
  const std::string pad(45, '0');
  for (const int lines : {3000, 30000}) {
    std::string text = std::to_string(lines + 1) + "\n";
    for (int i = 0; i < lines; ++i) text += pad + "7 " + pad + "8" + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\r" : "\n");
    text += pad + "1 " + pad + "x\n";
    EXPECT_EQ(failure_of(text), "velmor.in:" + std::to_string(lines + 2) + ": expected the slope of line " +
                                    std::to_string(lines + 1) + ", found '" + pad.substr(0, 40) + "...'")
        << lines;
  }
}

// The program on a velmor.in without end, in bounded memory where the build
// allows a limit, and in bounded time.
class endless_input : public testing::program {
 protected:
  int run_limited() {
#if defined(__SANITIZE_ADDRESS__)
    const std::string limit;  // the sanitizer's shadow memory needs more address space
#else
    const std::string limit = "ulimit -v 262144 && ";
#endif
    const std::string cmd = "cd '" + dir.string() + "' && " + limit + "timeout 60 '" VELMOR_BINARY "' 2>.stderr";
    const int status = std::system(cmd.c_str());
    err = read(".stderr").value_or("");
    std::filesystem::remove(dir / ".stderr");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

TEST_F(endless_input, dev_zero) {
  std::filesystem::create_symlink("/dev/zero", dir / "velmor.in");
  std::string shown;
  for (int i = 0; i < 40; ++i) shown += "\\x00";
  EXPECT_EQ(run_limited(), 1);
  EXPECT_EQ(err, "velmor: velmor.in:1: expected the number of lines, found '" + shown + "...'\n");
  EXPECT_EQ(read("velmor.out"), std::nullopt);
}

TEST_F(endless_input, fifo_of_digits) {
  const std::string fifo = (dir / "velmor.in").string();
  ASSERT_EQ(std::system(("mkfifo '" + fifo + "'").c_str()), 0);
  // The writer ends when velmor stops reading (SIGPIPE), or at the latest
  // when its time is up.
  ASSERT_EQ(std::system(("timeout 60 sh -c \"yes 1 | tr -d '\\\\n'\" >'" + fifo + "' 2>/dev/null &").c_str()), 0);
  EXPECT_EQ(run_limited(), 1);
  EXPECT_EQ(err, "velmor: velmor.in:1: expected the number of lines, found '" + std::string(40, '1') +
                     "...' (out of the 32-bit range)\n");
  EXPECT_EQ(read("velmor.out"), std::nullopt);
}

}  // namespace
}  // namespace velmor
