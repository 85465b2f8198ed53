// sweep_wide: the instances of the sweep's plain walk whose values are
// compared in 128 bits (sweep_walk.hpp), apart from those compared in 64 in
// sweep.cpp, so that they compile side by side; and those into answer_lines
// compared in 128 bits, which would make sweep_with_wide_line.cpp the
// longest compile.
#include <cstdint>
#include <span>

#include "envelope/sweep.hpp"
#include "envelope/sweep_walk.hpp"
#include "envelope/with_line.hpp"

namespace velmor {

VELMOR_WALK_KEYS_WIDE()
VELMOR_WALK_KEYS_WIDE_INTO_ANSWER_LINES()

}  // namespace velmor
