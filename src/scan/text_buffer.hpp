// A file's bytes held a buffer at a time, as the one-stream tokenizers read
// them: memory stays the same whatever the file holds.
#pragma once

#include <cassert>
#include <cstddef>
#include <string>
#include <vector>

#include "scan/digits.hpp"
#include "scan/place.hpp"

namespace velmor::scan {

// Bytes [0, size()) of data() are the file's from front() on. A NUL follows
// them (neither a digit nor white space: digits::read stops there) and
// digits::slack bytes after that, so that eight-byte loads stay inside.
class text_buffer {
 public:
  // Room for `capacity` bytes (at least 1), the first of them the one at
  // `front`: read with pread from front.offset on when `positioned`, else with
  // read(2) from where the descriptor stands.
  text_buffer(std::size_t capacity, place front, bool positioned);

  [[nodiscard]] char* data() noexcept { return bytes_.data(); }
  [[nodiscard]] const char* data() const noexcept { return bytes_.data(); }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] place front() const noexcept { return front_; }

  // The place of byte i. Requires i <= size().
  [[nodiscard]] place at(std::size_t i) const noexcept {
    assert(i <= size_);
    return advanced(front_, bytes_.data(), i);
  }

  // Drops the bytes before `keep` (their line ends counted into front()),
  // moves the rest to the start and reads once into the room after them, from
  // fd (the file `path`, as messages name it). False at the end of the file,
  // after which no read is made again; a full buffer reads nothing and gives
  // true. Requires keep <= size().
  [[nodiscard]] bool refill(const std::string& path, int fd, std::size_t keep);

  // Moves `pos` past the white space at it, reading more (the bytes before
  // pos dropped) where the buffer ends first: false at the end of the file,
  // pos then size(). Requires pos <= size().
  [[nodiscard]] bool skip_space(const std::string& path, int fd, std::size_t& pos) {
    for (;;) {
      while (pos < size_ && digits::is_space(bytes_[pos])) ++pos;
      if (pos < size_) return true;
      const bool more = refill(path, fd, pos);
      pos = 0;
      if (!more) return false;
    }
  }

  // The token at `pos`, no white space, gathered whole into the buffer, or
  // only its first most + 1 bytes when it is longer: reads more as needed,
  // the token moved to the front. Returns where it starts now; pos is past
  // the bytes gathered. Requires pos < size().
  [[nodiscard]] std::size_t gather_token(const std::string& path, int fd, std::size_t& pos, std::size_t most) {
    std::size_t start = pos;
    for (;;) {
      while (pos < size_ && pos - start <= most && !digits::is_space(bytes_[pos])) ++pos;
      if (pos < size_ || pos - start > most) return start;
      const bool more = refill(path, fd, start);  // moves the token to the front
      pos -= start;
      start = 0;
      if (!more) return start;
    }
  }

  // Empty, the next byte read being the one at `front`.
  void restart(place front) noexcept;

 private:
  std::vector<char> bytes_;
  std::size_t capacity_;
  std::size_t size_ = 0;
  place front_;
  bool positioned_;
  bool eof_ = false;
};

}  // namespace velmor::scan
