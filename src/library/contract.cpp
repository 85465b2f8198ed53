#include "library/contract.hpp"

#include <stdexcept>
#include <string>

#include "velmor/velmor.hpp"

namespace velmor::library {
namespace {

std::string range_text(std::int64_t first, std::int64_t last) {
  return "[" + std::to_string(first) + ", " + std::to_string(last) + ")";
}

}  // namespace

void check_lines(std::size_t n) {
  if (n > max_lines) {
    throw std::length_error("velmor::index: " + std::to_string(n) + " lines, more than the " +
                            std::to_string(max_lines) + " an index takes");
  }
}

query checked(std::int64_t first, std::int64_t last, std::int64_t x, std::size_t n, std::size_t position) {
  const auto lines = static_cast<std::int64_t>(n);
  // Made only for a bad query: a string for every query checked took half
  // the time of a batch call on 8 threads (velmor-library-bench on
  // `velmor-gen random 10000000 10000000 1`: 0.59 to 0.63 s with it, 0.28 to
  // 0.34 without; on one thread 1.32 to 1.35 against 1.16 to 1.23).
  const auto query = [position] { return "velmor::index: query " + std::to_string(position) + ": "; };
  if (first < 0 || last < 0 || first > lines || last > lines) {
    throw query_error<std::out_of_range>(
        query() + "range " + range_text(first, last) + " is outside the " + std::to_string(n) + " lines", position,
        query_reason::outside);
  }
  if (first == last) {
    throw query_error<std::invalid_argument>(query() + "range " + range_text(first, last) + " is empty", position,
                                             query_reason::empty);
  }
  if (first > last) {
    throw query_error<std::invalid_argument>(query() + "range " + range_text(first, last) + " is reversed", position,
                                             query_reason::reversed);
  }
  if (x <= -max_x || x > max_x) {
    throw query_error<std::invalid_argument>(query() + "x = " + std::to_string(x) + " is outside -10^18 < x <= 10^18",
                                             position, query_reason::x_outside);
  }
  return {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last), x};
}

}  // namespace velmor::library
