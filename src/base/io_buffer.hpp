// The size of the buffers through which velmor.in is read and velmor.out
// written.
#pragma once

#include <cstddef>

namespace velmor {

inline constexpr std::size_t io_buffer_size = std::size_t{1} << 20;

}  // namespace velmor
