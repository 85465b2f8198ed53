// The library's contract on lines and queries, checked before the engine is
// asked: a bad query is an exception that says what and where.
#pragma once

#include <cstddef>
#include <cstdint>

#include "envelope/types.hpp"

namespace velmor::library {

// The most lines an index takes: the tree's queries hold line numbers in 32
// bits, with the top one spare.
inline constexpr std::size_t max_lines = (std::size_t{1} << 31) - 1;

// x is taken in -max_x < x <= max_x, where the tree's boundaries are exact.
inline constexpr std::int64_t max_x = 1'000'000'000'000'000'000;

// Throws std::length_error when n > max_lines.
void check_lines(std::size_t n);

// The query [first, last) at x over n lines, as the engine takes it; throws
// velmor::query_error<std::out_of_range> or <std::invalid_argument> naming
// `position` and the reason when it breaks the contract (velmor.hpp), the
// checks in the header's order.
[[nodiscard]] query checked(std::int64_t first, std::int64_t last, std::int64_t x, std::size_t n, std::size_t position);

}  // namespace velmor::library
