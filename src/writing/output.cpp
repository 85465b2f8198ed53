#include "writing/output.hpp"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "base/io_buffer.hpp"
#include "writing/decimal.hpp"

namespace velmor {
namespace {

// A part of the text pays for its thread from this many values on. The
// `write_threads` benchmark (answers of 19 and 20 characters, formatted and
// written): in parts of 4096, 2^13 values took 0.83 of one thread's time on
// two threads and 1.19 on eight, 2^14 values 0.78 and 0.98, 2^16 values 0.70
// and 0.80; the write itself stays one stream.
constexpr std::size_t format_grain = 16384;

// A part takes at most this many values at a time, so that the text takes
// little memory: 2^16 values, at most 1.4 MB of text.
constexpr std::size_t part_most = std::size_t{1} << 16;

// The most bytes of an answer: 20 characters and a line end; with its line, a
// space and 10 digits more (a line's number is below 2^31).
constexpr std::size_t answer_bytes = 21;
constexpr std::size_t answer_with_line_bytes = answer_bytes + 11;

// Text of up to part_most values: 20 characters and a line end each.
constexpr std::size_t text_capacity = part_most * answer_bytes + decimal::max_bytes;

// The answers a part takes at a time, values or each with its line: as many
// as the same text holds, so that a text serves both forms.
template <class A>
inline constexpr bool with_lines = std::is_same_v<A, answer_line>;
template <class A>
constexpr std::size_t part_values = with_lines<A> ? part_most* answer_bytes / answer_with_line_bytes : part_most;

// An answer at p, a value or a value and its line (0-based, -1 for none,
// written 0): the end. Writes at most decimal::max_bytes + 1 bytes, with its
// line 21 + decimal::max_bytes (a value's 20 characters and the space, then
// the line's decimal::to, whose bytes hold the line end).
[[nodiscard]] char* answer(char* p, std::int64_t v) {
  p = decimal::to(p, v);
  *p++ = '\n';
  return p;
}
[[nodiscard]] char* answer(char* p, const answer_line& a) {
  p = decimal::to(p, a.value);
  *p++ = ' ';
  p = decimal::to(p, a.line + 1);
  *p++ = '\n';
  return p;
}

// The answers in decimal, a line end after each, from p on: the end.
template <class A>
[[nodiscard]] char* format(char* p, std::span<const A> answers) {
  for (const A& a : answers) p = answer(p, a);
  return p;
}

// The answers formatted in parts on the team, one part a text: part t's
// text into texts[t], its length into lengths[t]. Requires each text to hold
// part_values<A> answers and lengths.size() <= texts.size().
template <class A>
void format_step(const parallel::team& team, std::span<const A> answers, std::span<const std::unique_ptr<char[]>> texts,
                 std::span<std::size_t> lengths) {
  assert(lengths.size() <= texts.size() && answers.size() <= lengths.size() * part_values<A>);
  team.for_parts(answers.size(), lengths.size(), [&](parallel::items part, std::size_t t) {
    lengths[t] = static_cast<std::size_t>(format<A>(texts[t].get(), part.of(answers)) - texts[t].get());
  });
}

}  // namespace

output::output(std::string path, const parallel::team& team, bool sync, progress* tracker)
    : team_(team), file_(std::move(path), temp_file::unnamed, sync) {
  if (team_.size() == 1) buf_.resize(io_buffer_size);
  if (tracker != nullptr && tracker->shares_terminal_with(file_.descriptor())) on_same_terminal_ = tracker;
}

std::size_t output::bytes_bound(unsigned threads) noexcept {
  // A team of one's buffer, which a team of several takes too for a short
  // put, and a text a part.
  return io_buffer_size + (threads > 1 ? std::size_t{threads} * text_capacity : 0);
}

void output::put(std::span<const std::int64_t> values) { put_as(values); }

void output::put(std::span<const answer_line> answers) { put_as(answers); }

template <class A>
void output::put_as(std::span<const A> answers) {
  // Answers on the progress line's terminal: the line steps aside for them.
  const progress::hold line_stepped_aside(on_same_terminal_);
  if (team_.size() == 1 || answers.size() < 2 * format_grain) {
    put_alone(answers);
  } else {
    put_on_team(answers);
  }
}

template <class A>
void output::put_alone(std::span<const A> answers) {
  if (buf_.empty()) buf_.resize(io_buffer_size);
  char* const start = buf_.data();
  char* p = start;
  char* const end = start + buf_.size();
  // What answer() may write.
  constexpr std::size_t most = with_lines<A> ? 21 + decimal::max_bytes : decimal::max_bytes + 1;
  for (const A& a : answers) {
    const auto left = static_cast<std::size_t>(end - p);
    if (left < most) {
      file_.write(start, static_cast<std::size_t>(p - start));
      p = start;
    }
    p = answer(p, a);
  }
  file_.write(start, static_cast<std::size_t>(p - start));
}

template <class A>
void output::put_on_team(std::span<const A> answers) {
  std::size_t parts = parallel::parts_for(answers.size(), format_grain, team_.size());
  // The texts that fit in memory are kept, and the answers made in as many
  // parts: fewer threads, not a failed run.
  try {
    while (texts_.size() < parts) texts_.emplace_back(new char[text_capacity]);
  } catch (const std::bad_alloc&) {
    if (texts_.empty()) {
      put_alone(answers);
      return;
    }
    parts = texts_.size();
  }
  lengths_.resize(parts);
  for (std::size_t done = 0; done < answers.size();) {
    const std::size_t size = std::min(answers.size() - done, parts * part_values<A>);
    format_step<A>(team_, answers.subspan(done, size), texts_, lengths_);
    // Written in order from this thread: against each part written side by
    // side with pwrite at its offset, this took 0.99 of the time and 0.95 of
    // the processor time on 10^5 random lines and 10^6 queries at -j 8, 0.98
    // and 0.98 on 10^6 and 10^7 (the writers queue on the file's lock in the
    // kernel).
    for (std::size_t t = 0; t < parts; ++t) file_.write(texts_[t].get(), lengths_[t]);
    done += size;
  }
}

void output::commit() { file_.commit(); }

}  // namespace velmor
