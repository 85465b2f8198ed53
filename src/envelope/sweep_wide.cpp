// sweep_wide: the instances of the sweep's plain walk whose values are
// compared in 128 bits (sweep_walk.hpp), apart from those compared in 64 in
// sweep.cpp, so that they compile side by side.
#include <cstdint>
#include <span>

#include "envelope/sweep.hpp"
#include "envelope/sweep_walk.hpp"

namespace velmor {

VELMOR_WALK_KEYS_WIDE()

}  // namespace velmor
