#include "output.hpp"

#include <cstddef>
#include <string>
#include <utility>

#include "decimal.hpp"
#include "io_buffer.hpp"

namespace velmor {

output::output(std::string path) : file_(std::move(path)), buf_(io_buffer_size) {}

void output::put(std::span<const std::int64_t> values) {
  char* p = buf_.data() + used_;
  char* const end = buf_.data() + buf_.size();
  for (const std::int64_t v : values) {
    if (end - p < static_cast<std::ptrdiff_t>(decimal::room + 1)) {
      used_ = static_cast<std::size_t>(p - buf_.data());
      flush();
      p = buf_.data();
    }
    p = decimal::to(p, v);
    *p++ = '\n';
  }
  used_ = static_cast<std::size_t>(p - buf_.data());
}

void output::flush() {
  file_.write(buf_.data(), used_);
  used_ = 0;
}

void output::commit() {
  flush();
  file_.commit();
}

}  // namespace velmor
