// sweep_with_wide_line: the instances of the sweep's walk asked which line
// whose values are compared in 128 bits (sweep_walk.hpp), apart from the
// plain ones in sweep.cpp and those compared in 64 bits, so that they
// compile side by side.
#include <cstdint>
#include <span>

#include "envelope/sweep.hpp"
#include "envelope/sweep_walk.hpp"
#include "envelope/with_line.hpp"

namespace velmor {

VELMOR_WALK_KEYS_WITH_LINE_AS(, detail::i128)

}  // namespace velmor
