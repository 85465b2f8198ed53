/*
 * Formats values as decimal lines and hands them to the replacement file, on the calling thread
 * for small batches and on the team for large ones. Both paths write out all their text before
 * put() returns and advance the same offset_, so batches of either kind can follow one another in
 * order. The file is put in place only by commit().
 */
#include "output.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "decimal.hpp"
#include "io_buffer.hpp"

namespace velmor {
namespace {

// A part of the text pays for its thread from this many values on
// (`write_threads` benchmark: FORMAT_GRAIN_FIGURE).
constexpr std::size_t format_grain = 4096;

// A part takes at most this many values at a time, so that the text takes
// little room: 2^16 values, at most 1.4 MB of text.
constexpr std::size_t part_most = std::size_t{1} << 16;

// Text of up to part_most values: 20 characters and a line end each.
constexpr std::size_t text_room = part_most * 21 + decimal::room;

// Checks no bounds: the caller provides room for every value, and the returned end gives the
// text's length.
char* format(char* p, std::span<const std::int64_t> values) {
  for (const std::int64_t v : values) {
    p = decimal::to(p, v);
    *p++ = '\n';
  }
  return p;
}

}  // namespace

output::output(std::string path, const parallel::team& team) : team_(team), file_(std::move(path)) {
  if (team_.size() == 1) buf_.resize(io_buffer_size);
}

void output::put(std::span<const std::int64_t> values) {
  // Below 8192 values parts_for would give a single part, so the team would gain nothing.
  if (team_.size() == 1 || values.size() < 2 * format_grain) {
    put_alone(values);
  } else {
    put_on_team(values);
  }
}

void output::put_alone(std::span<const std::int64_t> values) {
  if (buf_.empty()) buf_.resize(io_buffer_size);
  char* const start = buf_.data();
  char* p = start;
  char* const end = start + buf_.size();
  for (const std::int64_t v : values) {
    // Room for the longest value and its line end is checked before formatting, as decimal::to is
    // given no limit.
    if (end - p < static_cast<std::ptrdiff_t>(decimal::room + 1)) {
      emit(start, static_cast<std::size_t>(p - start));
      p = start;
    }
    p = decimal::to(p, v);
    *p++ = '\n';
  }
  emit(start, static_cast<std::size_t>(p - start));
}

void output::emit(const char* data, std::size_t size) {
  if (file_.positioned()) {
    file_.write_at(data, size, offset_);
  } else {
    file_.write(data, size);
  }
  // Advances for sequential writes too, so offset_ is always the length written so far.
  offset_ += size;
}

void output::put_on_team(std::span<const std::int64_t> values) {
  const std::size_t parts = parallel::parts_for(values.size(), format_grain, team_.size());
  texts_.resize(parts);
  lengths_.resize(parts);
  for (std::vector<char>& text : texts_) text.resize(text_room);
  const bool positioned = file_.positioned();
  for (std::size_t done = 0; done < values.size();) {
    // A round holds at most part_most values for each part, so no part outgrows its text_room
    // buffer.
    const std::span<const std::int64_t> round = values.subspan(done, std::min(values.size() - done, parts * part_most));
    const auto part = [&](std::size_t t) {
      const std::size_t from = parallel::part_begin(round.size(), parts, t);
      return round.subspan(from, parallel::part_begin(round.size(), parts, t + 1) - from);
    };
    team_.for_each(parts, [&](std::size_t t) {
      lengths_[t] = static_cast<std::size_t>(format(texts_[t].data(), part(t)) - texts_[t].data());
    });
    if (positioned) {
      // Text lengths vary, so offsets are summed once all parts are formatted: from offset 100,
      // lengths 10 and 12 go to 100 and 110, and the next round starts at 122. The writes can then
      // run in any order.
      std::vector<std::uint64_t> at(parts);
      for (std::size_t t = 0; t < parts; ++t) {
        at[t] = offset_;
        offset_ += lengths_[t];
      }
      team_.for_each(parts, [&](std::size_t t) { file_.write_at(texts_[t].data(), lengths_[t], at[t]); });
    } else {
      // Without positioned writes, the order of the calls is the order in the file, so the parts
      // go out one by one.
      for (std::size_t t = 0; t < parts; ++t) emit(texts_[t].data(), lengths_[t]);
    }
    done += round.size();
  }
}

void output::commit() { file_.commit(); }

}  // namespace velmor
