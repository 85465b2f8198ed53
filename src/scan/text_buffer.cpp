/*
 * Keeps a sliding window over a file: refill drops used bytes, carries their line count into
 * front_ and appends one read, so that front_.offset + size_ is the next byte to read.
 */
#include "scan/text_buffer.hpp"

#include <cstring>
#include <optional>

#include "scan/digits.hpp"
#include "scan/file_read.hpp"

namespace velmor::scan {

text_buffer::text_buffer(std::size_t capacity, place front, bool positioned)
    : bytes_(capacity + 1 + digits::slack), capacity_(capacity), front_(front), positioned_(positioned) {
  assert(capacity > 0);
}

void text_buffer::restart(place front) noexcept {
  front_ = front;
  size_ = 0;
  eof_ = false;
  bytes_[0] = '\0';
}

bool text_buffer::refill(const std::string& path, int fd, std::size_t keep) {
  assert(keep <= size_);
  if (keep > 0) {
    // Counted before the memmove overwrites the dropped bytes.
    front_ = advanced(front_, bytes_.data(), keep);
    std::memmove(bytes_.data(), bytes_.data() + keep, size_ - keep);
    size_ -= keep;
  }
  bytes_[size_] = '\0';
  // A full buffer must return here: a read with no room gives 0, which would pass for the end of
  // the file.
  if (eof_ || size_ == capacity_) return !eof_;
  const std::optional<std::uint64_t> offset =
      positioned_ ? std::optional<std::uint64_t>(front_.offset + size_) : std::nullopt;
  const std::size_t got = read_once(path, fd, bytes_.data() + size_, capacity_ - size_, offset);
  if (got == 0) {
    eof_ = true;
    return false;
  }
  size_ += got;
  bytes_[size_] = '\0';
  return true;
}

}  // namespace velmor::scan
