// sweep_with_line: the instances of the sweep's walk asked which line
// (sweep_walk.hpp), apart from the plain ones in sweep.cpp, so that the two
// compile side by side.
#include <cstdint>
#include <span>

#include "envelope/sweep.hpp"
#include "envelope/sweep_walk.hpp"
#include "envelope/with_line.hpp"

namespace velmor {

VELMOR_WALK_KEYS_WITH_LINE()

}  // namespace velmor
