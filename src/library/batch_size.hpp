// The queries a batch of the library's calls holds: the command's batch size
// (src/run/run.cpp's batch_size, the same constants), so that the library and
// the command walk alike.
#pragma once

#include <algorithm>
#include <cstddef>

#include "envelope/envelope.hpp"

namespace velmor::library {

// At least 2^16 queries and at most 2^18 or half the line count, whichever is
// more; a quarter of the hulls' entries between the two (see run.cpp for the
// `sweep_batches` figures behind them).
[[nodiscard]] inline std::size_t batch_size(const tree& tr) {
  const std::size_t cap = std::max<std::size_t>(std::size_t{1} << 18, tr.size() / 2);
  return std::clamp<std::size_t>(tr.entries() / 4, std::size_t{1} << 16, cap);
}

}  // namespace velmor::library
