// A failure that ends the run: velmor prints "velmor: " and the message, and
// exits with status 1, leaving velmor.out as it was.
#pragma once

#include <stdexcept>

namespace velmor {

class failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace velmor
