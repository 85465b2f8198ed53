// The public header alone, as a caller's build sees it: compiled with
// -Wall -Wextra -Wpedantic -Werror and no include path but include/.
#include "velmor/velmor.hpp"

#include <cstdio>

int main() {
  const velmor::int128 v{-1, 0};
  static_assert(velmor::int128{0, 1} > velmor::int128{-1, ~std::uint64_t{0}});
  std::printf("%s %s %d\n", velmor::version(), velmor::to_string(v).c_str(), VELMOR_VERSION_NUMBER);
  return 0;
}
