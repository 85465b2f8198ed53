// The tokenizer of reader, for a regular file, parsing on the threads: the
// file is read in windows of a fixed size with pread as the numbers are taken,
// each window cut after its last white-space byte (the rest is read again as
// the start of the next) and split at white space into parts that are parsed
// side by side. Memory is bounded by the window whatever the file's size.
//
// Every token that is not a plain number of the type asked for (a bad token,
// one out of range, the end of the file, a token longer than a whole window)
// is judged by a reader started on the same file at that token, so that
// verdicts, lines and texts are those of reader byte for byte.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "parallel/parallel.hpp"
#include "reading/reader.hpp"
#include "scan/number.hpp"

namespace velmor {

struct window_options {
  // The bytes read at a time: at least 1.
  std::size_t window = std::size_t{8} << 20;
  // A part of a window pays for a thread from this many bytes on. Measured by
  // reader_bench's window_parse (the random workload's text in 1 to 8 parts
  // on as many threads): parts of 2 KiB do not pay (4 KiB in two took 4.9 us
  // against 4.6 in one), parts of 4 KiB do (8 KiB in two 7.1 us against 9.0
  // in one; 16 KiB in four 10.4 us against 17.5 in one; 64 KiB in eight 22.5
  // us against 72.2 in one).
  std::size_t grain = std::size_t{4} << 10;
  // A window is read in slices side by side, each of at least this many
  // bytes. Measured by reader_bench's window_reader on 8 threads: 18.2 and
  // 18.7 ms in slices of 1 MiB against 21.4 and 21.5 ms read whole (two runs
  // of five each); slices of 256 KiB gave 17.9 to 20.3 ms.
  std::size_t read_grain = std::size_t{1} << 20;
};

// One part of a window, parsed.
struct window_part {
  std::size_t begin = 0;  // its bytes in the window: [begin, end)
  std::size_t end = 0;
  std::vector<std::int64_t> values;  // its numbers, in order
  bool stopped = false;              // at a token that is no 64-bit number, after `values`
  std::uint64_t lines = 0;           // the line ends in it
};

// Splits text[0, n), whose last byte is white space, into parts.size() parts
// at white space (so that no token straddles two) and parses them on `team`:
// each takes the tokens that are an optional sign and decimal digits with a
// value in the signed 64-bit range, up to the first that is anything else,
// and counts its line ends. `before` is the byte before the text (NUL at the
// start of the file). The digits::slack bytes after the text may be read.
void parse_window(const parallel::team& team, const char* text, std::size_t n, char before,
                  std::span<window_part> parts);

class window_reader {
 public:
  // Opens `path` for reading; failure "cannot open <path>: <reason>". A read
  // that fails later: "cannot read <path>: <reason>". `team` must outlive
  // the reader.
  window_reader(const std::string& path, const parallel::team& team, window_options options = {});
  // Reads `fd`, open on the regular file `path`, from byte `from` on (a
  // descriptor's offset, as read(2) would start), and closes it at the end.
  window_reader(std::string path, int fd, const parallel::team& team, window_options options = {},
                std::uint64_t from = 0);
  window_reader(const window_reader&) = delete;
  window_reader& operator=(const window_reader&) = delete;
  ~window_reader();

  const std::string& path() const noexcept { return path_; }

  // The next token as a number of T (std::int32_t or std::int64_t). Anything
  // but verdict::number leaves v alone; last() then describes the token.
  template <class T>
  [[nodiscard]] verdict next(T& v) {
    if (cur_ != end_) [[likely]] {
      const std::int64_t u = *cur_;
      if (scan::fits(u, sizeof(T) * 8)) [[likely]] {
        ++cur_;
        v = static_cast<T>(u);
        return verdict::number;
      }
    }
    std::int64_t w = 0;
    const verdict got = take_or_judge(sizeof(T) * 8, w);
    if (got == verdict::number) v = static_cast<T>(w);
    return got;
  }

  // The numbers parsed ahead, each a plain token with a 64-bit value, that
  // next() would give one by one (before its range check); empty when the
  // next token needs next() itself. For a caller that takes many at once.
  [[nodiscard]] std::span<const std::int64_t> ahead() const noexcept { return {cur_, end_}; }
  // Takes the first k of ahead(). Requires k <= ahead().size().
  void skip(std::size_t k) noexcept {
    assert(k <= static_cast<std::size_t>(end_ - cur_));
    cur_ += k;
  }

  // The next token judged in full as a number of `bits` (32 or 64) bits, so
  // that last() describes it whatever it is.
  [[nodiscard]] verdict judge(unsigned bits, std::int64_t& v);

  // The token of the last judge(), or of the last next() that was not a number.
  [[nodiscard]] token_seen last() const;

 private:
  // The next number parsed ahead, the parts and windows after this one
  // entered as needed; a token that is none goes to judge_by_reader.
  verdict take_or_judge(unsigned bits, std::int64_t& v);
  // The next token judged by a reader of its own (see judge_at).
  verdict judge_by_reader(unsigned bits, std::int64_t& v);
  bool load();
  std::size_t read_window(std::uint64_t offset);
  place next_token_place() const noexcept;
  void enter(std::size_t part) noexcept;

  std::string path_;
  int fd_ = -1;
  const parallel::team& team_;
  window_options options_;
  std::unique_ptr<char[]> buf_;  // the window, then a byte for a space at the end of the file, then digits::slack bytes
  std::vector<window_part> parts_;  // as many as the team has threads; count_ of them in use

  // The numbers of parts_[part_] not yet taken: [cur_, end_).
  const std::int64_t* cur_ = nullptr;
  const std::int64_t* end_ = nullptr;

  bool loaded_ = false;       // whether buf_ holds the window at win_, parsed into count_ parts
  bool last_window_ = false;  // whether it ends the file
  std::size_t count_ = 0;
  std::size_t part_ = 0;
  std::vector<std::uint64_t> lines_before_;  // the line ends before each part, in the file
  std::vector<std::size_t> got_;             // where each slice of a window read in slices ends
  place win_;                                // where the window starts
  place next_;  // where the next window starts, or reading goes on when no window is loaded

  // The last token judged in full, for last().
  token_seen seen_;
};

}  // namespace velmor
