#include "scan/line_ends.hpp"

#include <algorithm>

namespace velmor {

// Counted in bytes, 255 at a time so that a byte's count cannot wrap; the
// inner loop vectorizes. Measured by reader_bench's line_ends_bytes against
// line_ends_plain, a plain loop over the bytes, on the text of a velmor.in of
// random lines and queries: 6.2 times as fast (2.06 ms against 12.8 ms), 6.4
// with CRLF line ends (crlf:1, 2.11 ms against 13.6 ms). A short cut for
// texts without a CR (memchr, then the LFs alone) ran no faster.
std::uint64_t line_ends(const char* p, std::size_t n, bool after_cr) noexcept {
  if (n == 0) return 0;
  std::uint64_t count = p[0] == '\r' || (p[0] == '\n' && !after_cr) ? 1 : 0;
  for (std::size_t i = 1; i < n;) {
    const std::size_t m = std::min<std::size_t>(n - i, 255);
    std::uint8_t part = 0;
    for (std::size_t j = i; j < i + m; ++j) {
      // Branch-free, so that it vectorizes.
      const auto cr = static_cast<std::uint8_t>(p[j] == '\r');
      const auto lf = static_cast<std::uint8_t>(static_cast<std::uint8_t>(p[j] == '\n') &
                                                static_cast<std::uint8_t>(p[j - 1] != '\r'));
      part = static_cast<std::uint8_t>(part + (cr | lf));
    }
    count += part;
    i += m;
  }
  return count;
}

}  // namespace velmor
