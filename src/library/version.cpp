// The library's version and build, at run time.
#include "parallel/parallel.hpp"
#include "velmor/velmor.hpp"

#define VELMOR_TEXT(x) #x
#define VELMOR_STRING(x) VELMOR_TEXT(x)

namespace velmor {

const char* version() noexcept {
  return VELMOR_STRING(VELMOR_VERSION_MAJOR) "." VELMOR_STRING(VELMOR_VERSION_MINOR) "." VELMOR_STRING(
      VELMOR_VERSION_PATCH);
}

bool threaded() noexcept { return parallel::threaded(); }

}  // namespace velmor
