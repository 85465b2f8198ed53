// Line ends counted in a run of bytes: a CR, an LF or the pair CR LF.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmor {

// Line ends in [p, p + n): a CR, an LF or the pair CR LF. `after_cr` says
// whether the byte before p was a CR (whose LF then ends no further line).
[[nodiscard]] std::uint64_t line_ends(const char* p, std::size_t n, bool after_cr) noexcept;

}  // namespace velmor
