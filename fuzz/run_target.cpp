// The whole run on arbitrary bytes as velmor.in. A plain second reading of the
// bytes, all in memory, says what must happen: either the answers, checked by
// trying every line, or the one-line message of the first bad number. On a
// failure velmor.out must be as it was and no temporary file may be left. Each
// input runs on one thread and on two, and with --which, whose lines are
// checked too (the smallest number among the lines of the exact minimum).
//
// One input in 64 is put behind about 1 MiB of white space, and one in 64 of
// those that start with a digit behind more than 1 MiB of zeros, so that
// tokens straddle the reader's buffer refills and one token outgrows the buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.hpp"
#include "base/io_buffer.hpp"
#include "run/run.hpp"

// The checking code's own branches tell nothing about velmor's: kept out of
// the coverage that guides the fuzzer, which also keeps its scans of padded
// inputs cheap.
#if defined(__clang__)
#define UNTRACED __attribute__((no_sanitize("coverage")))
#else
#define UNTRACED  // the replay build, by another compiler, has no coverage to leave out
#endif

namespace {

__extension__ using i128 = __int128;

constexpr std::int64_t inf = 1'000'000'000'000'000'000;
const std::string old_output = "old answers\n";

UNTRACED bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
UNTRACED bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An optional sign and one digit or more.
UNTRACED bool is_number(std::string_view s) {
  const std::size_t sign = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (s.size() == sign) return false;
  for (std::size_t i = sign; i < s.size(); ++i) {
    if (!is_digit(s[i])) return false;
  }
  return true;
}

UNTRACED std::string quote(std::string_view tok) {
  std::string out = "'";
  for (const char c : tok.substr(0, 40)) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) {
      out += c;
    } else {
      static const char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[u >> 4];
      out += hex[u & 15];
    }
  }
  return out + (tok.size() > 40 ? "...'" : "'");
}

// What velmor must make of `text`: the message of the first bad number, or
// else the answers, each the exact minimum reduced to 64 bits, and the line
// of each, 1-based (0 for a range with no line).
struct expectation {
  std::string message;
  std::vector<std::int64_t> answers;
  std::vector<std::int64_t> lines;
};

class oracle {
 public:
  oracle(std::string_view text, std::string path) : text_(text), path_(std::move(path)) {}

  UNTRACED expectation run() {
    expectation e;
    const auto n = number(32, "the number of lines");
    if (!n) return fail(e);
    if (*n < 0) {
      message_ =
          path_ + ":" + std::to_string(line_) + ": expected the number of lines, found " + quote(tok_) + " (negative)";
      return fail(e);
    }
    std::vector<std::pair<i128, i128>> line;  // slope, intercept
    for (i128 i = 1; i <= *n; ++i) {
      const std::string s = std::to_string(static_cast<long long>(i));
      const auto intercept = number(64, "the intercept of line " + s);
      if (!intercept) return fail(e);
      const auto slope = number(64, "the slope of line " + s);
      if (!slope) return fail(e);
      line.emplace_back(*slope, *intercept);
    }
    const auto q = number(32, "the query count");
    if (!q) return fail(e);
    const auto size = static_cast<i128>(line.size());
    for (i128 j = 1; j <= *q; ++j) {
      const std::string s = std::to_string(static_cast<long long>(j));
      const auto l = number(32, "l of query " + s);
      if (!l) return fail(e);
      const auto r = number(32, "r of query " + s);
      if (!r) return fail(e);
      const auto k = number(32, "k of query " + s);
      if (!k) return fail(e);
      const i128 b = std::clamp<i128>(*r, 0, size);
      const i128 a = std::clamp<i128>(*l - 1, 0, b);
      std::int64_t best = inf;
      std::int64_t at = 0;
      if (a < b) {
        i128 least = 0;
        for (i128 i = a; i < b; ++i) {
          const auto [slope, intercept] = line[static_cast<std::size_t>(i)];
          const i128 v = slope * (*k - 1) + intercept;
          if (i == a || v < least) {
            least = v;
            at = static_cast<std::int64_t>(i) + 1;
          }
        }
        best = static_cast<std::int64_t>(static_cast<std::uint64_t>(least));
      }
      e.answers.push_back(best);
      e.lines.push_back(at);
    }
    return e;
  }

 private:
  expectation fail(expectation& e) const {
    e.message = message_;
    e.answers.clear();
    e.lines.clear();
    return e;
  }

  // The next token as a number of `bits` bits, or nullopt with message_ set.
  UNTRACED std::optional<i128> number(int bits, const std::string& what) {
    // A line ends at a CR, an LF, or the pair CR LF.
    for (; pos_ < text_.size() && is_space(text_[pos_]); ++pos_) {
      const char c = text_[pos_];
      line_ += c == '\r' || (c == '\n' && (pos_ == 0 || text_[pos_ - 1] != '\r')) ? 1 : 0;
    }
    if (pos_ == text_.size()) {
      // At the end of the file the line is the last one, not counting one
      // that a line end ending the file would start.
      const bool ends_a_line = !text_.empty() && (text_.back() == '\n' || text_.back() == '\r');
      const std::uint64_t line = line_ > 1 && ends_a_line ? line_ - 1 : line_;
      message_ = path_ + ":" + std::to_string(line) + ": expected " + what + ", found end of file";
      return std::nullopt;
    }
    const std::string head = path_ + ":" + std::to_string(line_) + ": expected " + what + ", found ";
    const std::size_t start = pos_;
    while (pos_ < text_.size() && !is_space(text_[pos_])) ++pos_;
    tok_ = text_.substr(start, pos_ - start);
    if (tok_.size() > 40) return streamed(bits, head);
    if (!is_number(tok_)) {
      message_ = head + quote(tok_);
      return std::nullopt;
    }
    const std::size_t sign = is_digit(tok_[0]) ? 0 : 1;
    const i128 limit = static_cast<i128>(1) << (bits - 1);
    i128 v = 0;
    bool beyond = false;
    for (std::size_t i = sign; i < tok_.size() && !beyond; ++i) {
      v = 10 * v + (tok_[i] - '0');
      beyond = v > limit;
    }
    if (tok_[0] == '-') v = -v;
    if (beyond || v < -limit || v >= limit) {
      message_ = head + quote(tok_) + " (out of the " + std::to_string(bits) + "-bit range)";
      return std::nullopt;
    }
    return v;
  }

  // A token of over 40 bytes, judged from its start: after the sign and any
  // zeros, the first byte that is not a digit makes it no number, the first
  // significant digit beyond 10 (32 bits) or 19 (64 bits) puts it out of range;
  // else its value decides.
  UNTRACED std::optional<i128> streamed(int bits, const std::string& head) {
    const std::size_t sign = tok_[0] == '+' || tok_[0] == '-' ? 1 : 0;
    const std::size_t most = bits == 32 ? 10 : 19;
    const std::string range = " (out of the " + std::to_string(bits) + "-bit range)";
    i128 v = 0;
    std::size_t significant = 0;
    for (std::size_t i = sign; i < tok_.size(); ++i) {
      if (!is_digit(tok_[i])) {
        message_ = head + quote(tok_);
        return std::nullopt;
      }
      if (significant == 0 && tok_[i] == '0') continue;
      if (significant == most) {
        message_ = head + quote(tok_) + range;
        return std::nullopt;
      }
      v = 10 * v + (tok_[i] - '0');
      ++significant;
    }
    if (tok_[0] == '-') v = -v;
    const i128 limit = static_cast<i128>(1) << (bits - 1);
    if (v < -limit || v >= limit) {
      message_ = head + quote(tok_) + range;
      return std::nullopt;
    }
    return v;
  }

  std::string_view text_;
  std::string path_;
  std::size_t pos_ = 0;
  std::uint64_t line_ = 1;  // of the next byte
  std::string_view tok_;
  std::string message_;
};

// A directory of its own for the run, removed at exit (kept after a finding).
const std::filesystem::path& scratch() {
  static const std::filesystem::path* const dir = [] {
    std::string templ = (std::filesystem::temp_directory_path() / "velmor-fuzz-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    return new std::filesystem::path(templ);  // outlives the exit handler
  }();
  static const bool cleanup = std::atexit([] {
                                std::error_code ec;
                                std::filesystem::remove_all(*dir, ec);
                              }) == 0;
  (void)cleanup;
  return *dir;
}

void put(const std::filesystem::path& p, std::string_view text) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!f) std::abort();
}

std::optional<std::string> get(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(f), {});
}

[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "finding: %s\n", what.c_str());
  std::abort();
}

UNTRACED std::uint64_t fnv(const std::uint8_t* data, std::size_t size) {
  std::uint64_t h = 14695981039346656037u;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211u;
  return h;
}

// The file's bytes: the input, now and then behind padding (see the top).
UNTRACED std::string file_text(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::uint64_t h = fnv(data, size);
  if (h % 64 == 0) {
    // The first buffer ends inside the input, at a byte chosen by the hash.
    const std::size_t len = velmor::io_buffer_size - static_cast<std::size_t>((h >> 8) % (size + 1));
    std::string pad(len, ' ');
    for (std::size_t i = 0; i < len; ++i) pad[i] = " \n\t\r"[(i * 7 + (h >> 40)) % 4];
    return pad + std::string(raw);
  }
  if (h % 64 == 1 && size > 0 && is_digit(raw[0])) {
    return std::string(velmor::io_buffer_size + static_cast<std::size_t>((h >> 8) % 64), '0') + std::string(raw);
  }
  return std::string(raw);
}

// One run on `threads` threads, the levels below `position_levels` answered
// by position, with --which when `which`, against what the oracle says.
void check(const velmor::run_files& files, const std::filesystem::path& dir, const expectation& want, unsigned threads,
           unsigned position_levels = velmor::machine_split, bool which = false) {
  put(files.out, old_output);
  std::optional<std::string> message;
  try {
    // Threads whatever the input's size.
    velmor::run(files, {.threads = threads, .position_levels = position_levels, .one_thread_below = 0, .which = which});
  } catch (const velmor::failure& e) {
    message = e.what();
  }
  const std::string on =
      " (on " + std::to_string(threads) + " threads" +
      (position_levels == velmor::machine_split ? std::string()
                                                : ", position levels " + std::to_string(position_levels)) +
      (which ? ", --which" : "") + ")";

  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name != "velmor.in" && name != "velmor.out") finding("file left behind: " + name + on);
  }
  const std::optional<std::string> out = get(files.out);
  if (!want.message.empty()) {
    if (!message) finding("the run succeeded, expected: " + want.message + on);
    if (*message != want.message) finding("message '" + *message + "', expected '" + want.message + "'" + on);
    if (out != old_output) finding("velmor.out changed by a failed run" + on);
    return;
  }
  if (message) finding("the run failed: '" + *message + "'" + on);
  if (!out) finding("no velmor.out" + on);
  std::size_t at = 0;
  for (std::size_t j = 0; j < want.answers.size(); ++j) {
    const std::size_t end = out->find('\n', at);
    if (end == std::string::npos) finding("answer " + std::to_string(j + 1) + " missing" + on);
    std::string got = out->substr(at, end - at);
    if (which) {
      // VALUE LINE, one space between.
      const std::size_t space = got.find(' ');
      const std::string line = space == std::string::npos ? std::string() : got.substr(space + 1);
      if (line != std::to_string(want.lines[j]))
        finding("answer " + std::to_string(j + 1) + " names line '" + line + "', expected " +
                std::to_string(want.lines[j]) + on);
      got.resize(std::min(space, got.size()));
    }
    if (!is_number(got) || got[0] == '+') {
      finding("answer " + std::to_string(j + 1) + " is '" + got + "'" + on);
    }
    if (got != std::to_string(want.answers[j])) {
      finding("answer " + std::to_string(j + 1) + " is " + got + ", expected " + std::to_string(want.answers[j]) + on);
    }
    at = end + 1;
  }
  if (at != out->size()) finding("velmor.out holds more than the answers" + on);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& dir = scratch();
  const velmor::run_files files{(dir / "velmor.in").string(), (dir / "velmor.out").string()};
  const std::string text = file_text(data, size);
  put(files.in, text);
  const expectation want = oracle(text, files.in).run();
  // One thread, and two, whose sort, walk and formatting must come to the same.
  check(files, dir, want, 1);
  check(files, dir, want, 2);
  // The passes by position, for the lowest level and for all of them.
  check(files, dir, want, 1, 64);
  check(files, dir, want, 2, 1);
  // Each answer's line, by cursors on two threads and by position on one.
  check(files, dir, want, 2, velmor::machine_split, true);
  check(files, dir, want, 1, 64, true);
  return 0;
}
