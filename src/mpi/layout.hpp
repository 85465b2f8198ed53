// Where things stand in velmor.in and among the processes: what each token
// stands for, the bytes each process counts and the lines each one holds.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <utility>
#include <vector>

#include "reading/format.hpp"

namespace velmor::mpi {

// What token t (0-based, in file order) stands for in a velmor.in of n lines:
// the count, then two numbers a line, the query count, three numbers a query.
struct role {
  field what = field::lines;
  std::int64_t index = 0;  // 1-based; 0 for the two counts
  unsigned bits = 32;
};

constexpr role role_of(std::uint64_t t, std::uint64_t n) noexcept {
  if (t == 0) return {field::lines, 0, 32};
  if (t <= 2 * n) {
    const auto line = static_cast<std::int64_t>((t - 1) / 2 + 1);
    return {(t - 1) % 2 == 0 ? field::intercept : field::slope, line, 64};
  }
  if (t == 2 * n + 1) return {field::queries, 0, 32};
  const std::uint64_t u = t - 2 * n - 2;
  const auto j = static_cast<std::int64_t>(u / 3 + 1);
  constexpr field of[] = {field::l, field::r, field::k};
  return {of[u % 3], j, 32};
}

// The first token of query j (0-based).
constexpr std::uint64_t query_token(std::uint64_t n, std::uint64_t j) noexcept { return 2 * n + 2 + 3 * j; }

// Part r of `total` split into `parts`, as the team splits items: parts differ
// by at most one and begin at exact floors. total * parts must fit in 64 bits.
constexpr std::uint64_t share_begin(std::uint64_t total, std::uint64_t parts, std::uint64_t r) noexcept {
  return total * r / parts;
}

// The lines of the processes: process r holds lines [lo[r], lo[r + 1]).
// Slices may differ in size and be empty.
class slices {
 public:
  // The slices between `cuts`, one more than the processes: 0 first, never
  // falling, the line count last.
  explicit slices(std::vector<std::uint64_t> cuts) : lo_(std::move(cuts)) {
    assert(lo_.size() >= 2 && lo_.front() == 0 && std::is_sorted(lo_.begin(), lo_.end()));
  }
  std::uint64_t lo(int r) const noexcept { return lo_[static_cast<std::size_t>(r)]; }
  std::uint64_t hi(int r) const noexcept { return lo_[static_cast<std::size_t>(r) + 1]; }
  // The process holding line i < n: the last whose slice begins at or before
  // it (the empty slices before it begin there too, but end there).
  int owner(std::uint64_t i) const noexcept {
    return static_cast<int>(std::upper_bound(lo_.begin(), lo_.end() - 1, i) - lo_.begin()) - 1;
  }

 private:
  std::vector<std::uint64_t> lo_;
};

}  // namespace velmor::mpi
