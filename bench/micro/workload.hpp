// The inputs of the microbenchmarks, drawn from a fixed seed: random lines
// (intercepts and slopes in [-1e9, 1e9], queries at x in [0, 1e6)) and the
// envelope lines x -> i^2 - 2ix, each the minimum at x = i, with queries at x
// in [0, n).
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "envelope/envelope.hpp"
#include "envelope/sweep.hpp"

namespace velmor::bench {

inline constexpr std::int32_t lines_n = 100'000;
inline constexpr std::int64_t span = 1'000'000'000;
inline constexpr std::int64_t kmax = 1'000'000;

enum class kind { random, envelope };

inline std::int64_t uniform(std::mt19937_64& rng, std::int64_t lo, std::int64_t hi) {
  return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
}

inline std::vector<velmor::abc> make_lines(kind k, std::int32_t n) {
  std::mt19937_64 rng(1);
  std::vector<velmor::abc> line(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    auto& f = line[static_cast<std::size_t>(i)];
    if (k == kind::envelope) {
      f = {-2 * i, i * i};
    } else {
      f.intercept = uniform(rng, -span, span);
      f.slope = uniform(rng, -span, span);
    }
  }
  return line;
}

// Ranges [a, b) drawn as the random workload draws l <= r; x as described above.
inline std::vector<velmor::query> make_queries(kind k, std::int32_t n, std::size_t count) {
  std::mt19937_64 rng(2);
  std::vector<velmor::query> q(count);
  for (auto& e : q) {
    const std::int64_t a = uniform(rng, 0, n - 1);
    const std::int64_t b = uniform(rng, a + 1, n);
    const std::int64_t x = k == kind::envelope ? uniform(rng, 0, n - 1) : uniform(rng, 0, kmax - 1);
    e = {static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b), x};
  }
  return q;
}

inline const char* name(kind k) { return k == kind::envelope ? "envelope" : "random"; }

}  // namespace velmor::bench
