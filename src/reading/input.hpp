// velmor.in read in order: the number of lines, the lines (first number the
// intercept, then the slope), the query count and the queries, l r k each. A
// number that is not what its place asks for fails with the file's line, what
// was expected there and what was found (the words in format.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/io_buffer.hpp"
#include "envelope/types.hpp"
#include "parallel/parallel.hpp"
#include "reading/format.hpp"
#include "reading/reader.hpp"
#include "reading/window_reader.hpp"

namespace velmor {

// velmor.in opened, once, before a reader is chosen for it: what a run sizes
// its team from, then hands to its input.
class opened_input {
 public:
  // Opens `path` for reading, "-" being standard input (a copy of its
  // descriptor, read from where its offset stands); failure "cannot open
  // <path>: <reason>" ("cannot read -: <reason>").
  explicit opened_input(std::string path);
  opened_input(opened_input&& other) noexcept;
  opened_input& operator=(opened_input&&) = delete;
  opened_input(const opened_input&) = delete;
  opened_input& operator=(const opened_input&) = delete;
  // Closes the file unless an input took it.
  ~opened_input();

  // Its size when it is a regular file; none for a FIFO, a device or a
  // terminal.
  [[nodiscard]] std::optional<std::uint64_t> regular_size() const noexcept { return size_; }
  // Its first token judged as a number of 32 bits (the line count), read
  // ahead from this descriptor with pread, so that the input reads it again
  // from the start; none for standard input and for a file that is not
  // regular, which cannot be read ahead, and none when the token is no such
  // number or the read fails (the input then reports it).
  [[nodiscard]] std::optional<std::int64_t> first_number() const;

 private:
  friend class input;
  std::string path_;
  int fd_ = -1;
  bool standard_ = false;
  std::optional<std::uint64_t> size_;
};

class input {
 public:
  // Opens `path` for reading, "-" being standard input; failure "cannot open
  // <path>: <reason>" ("cannot read -: <reason>"). Read as one stream, on the
  // calling thread.
  explicit input(std::string path);
  // The same, but a regular file is parsed on `team` (with window_reader, in
  // windows as `options` says, standard input from its offset on) when it
  // has more than one thread and the memory for the windows; anything else
  // is read as one stream. `team` must outlive the input.
  input(std::string path, const parallel::team& team, window_options options = {});
  // The same on a file opened already, which the input takes over: it is
  // never opened again.
  input(opened_input file, const parallel::team& team, window_options options = {});

  // The line count and the lines.
  std::vector<abc> read_lines();
  // The number of queries; 0 or less means none.
  std::int32_t read_query_count();
  // The next out.size() queries, the first of them query number
  // `first_number`, each made the lines [l - 1, r) clipped to the n that
  // exist, at x = k - 1.
  void read_queries(std::span<query> out, std::int64_t first_number, std::size_t n);

 private:
  // Which reader it is, chosen once: each call above dispatches on it once
  // and then reads through that reader's inline next().
  std::variant<std::monostate, reader, window_reader> in_;
};

// read_lines reserves room for this many lines at most before it reads them,
// so that a bad count asks for no more; the rest grow as they come.
inline constexpr std::size_t lines_reserved_at_most = std::size_t{1} << 20;

// The most memory read_lines holds at once for n lines: its vector, and the
// vector it grows from.
[[nodiscard]] constexpr std::size_t read_lines_bytes(std::size_t n) noexcept {
  return (n <= lines_reserved_at_most ? n : 3 * n) * sizeof(abc);
}

// The most memory an input holds beside read_lines' vector: the one-stream
// reader's buffer or, when `windowed` (a regular file on a team of `threads`),
// the window reader's: the window, the numbers parsed from it (a token and
// its white space take 2 bytes of text at least, 8 of value), each part's
// own, and a one-stream reader for a token judged in full.
[[nodiscard]] constexpr std::size_t input_bytes(bool windowed, unsigned threads,
                                                const window_options& options = {}) noexcept {
  constexpr std::size_t stream = io_buffer_size + 1 + digits::slack;
  if (!windowed) return stream;
  // Beside its share of the window's numbers, a part keeps room for those of
  // a part of a window that is not full (under two grains of text), and its
  // bookkeeping.
  const std::size_t per_part = sizeof(window_part) + 4 * sizeof(std::uint64_t) + 64 + 8 * options.grain;
  return options.window + 1 + digits::slack + 4 * options.window + std::size_t{threads} * per_part + stream;
}

}  // namespace velmor
