// A point in a file, as far as reading needs to know it: enough to start a
// tokenizer there and have it name the same lines as one that read from the
// start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scan/line_ends.hpp"

namespace velmor {

// A point in a file: its byte offset, the line ends before it and the byte
// before it (NUL at the start of the file).
struct place {
  std::uint64_t offset = 0;
  std::uint64_t lines = 0;
  char before = '\0';
};

// The place n bytes after `from`, the bytes there being p[0, n).
[[nodiscard]] inline place advanced(place from, const char* p, std::size_t n) noexcept {
  if (n == 0) return from;
  return {from.offset + n, from.lines + line_ends(p, n, from.before == '\r'), p[n - 1]};
}

}  // namespace velmor
