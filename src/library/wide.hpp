// The engine's 128-bit values in the library's portable type, and back.
#pragma once

#include <cstdint>

#include "envelope/envelope.hpp"
#include "velmor/velmor.hpp"

namespace velmor::library {

__extension__ using uwide = unsigned __int128;

[[nodiscard]] constexpr int128 to_int128(wide v) noexcept {
  const auto bits = static_cast<uwide>(v);
  return {static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 64)), static_cast<std::uint64_t>(bits)};
}

[[nodiscard]] constexpr wide to_wide(int128 v) noexcept {
  const auto bits = static_cast<uwide>(static_cast<std::uint64_t>(v.high)) << 64 | v.low;
  return static_cast<wide>(bits);
}

}  // namespace velmor::library
