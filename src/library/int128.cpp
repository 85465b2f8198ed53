// The library's 128-bit minima as text.
#include <string>

#include "library/wide.hpp"
#include "velmor/velmor.hpp"

namespace velmor {

std::string to_string(const int128& v) {
  const wide w = library::to_wide(v);
  // The magnitude in unsigned 128 bits: -w wraps, exact for every value.
  library::uwide u = w < 0 ? -static_cast<library::uwide>(w) : static_cast<library::uwide>(w);
  std::string digits;
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  } while (u != 0);
  if (w < 0) digits.push_back('-');
  return {digits.rbegin(), digits.rend()};
}

}  // namespace velmor
