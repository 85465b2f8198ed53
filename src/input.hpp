// The format of velmor.in: the number of lines, the lines (first number the
// intercept, then the slope), the query count and the queries, l r k each. A
// number that is not what its place asks for fails with the file's line, what
// was expected there and what was found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "envelope/envelope.hpp"
#include "envelope/sweep.hpp"
#include "reader.hpp"

namespace velmor {

// What a number of velmor.in stands for; `index` is 1-based.
enum class field { lines, intercept, slope, queries, l, r, k };

class input {
 public:
  // Opens `path` for reading; failure "cannot open <path>: <reason>".
  explicit input(std::string path) : in_(std::move(path)) {}

  // The line count and the lines.
  std::vector<abc> read_lines();
  // The number of queries; 0 or less means none.
  std::int32_t read_query_count();
  // The next out.size() queries, the first of them query number
  // `first_number`, each made the lines [l - 1, r) clipped to the n that
  // exist, at x = k - 1.
  void read_queries(std::span<query> out, std::int64_t first_number, std::size_t n);

 private:
  template <class T>
  T number(field what, std::int64_t index) {
    T v{};
    const verdict got = in_.next(v);
    if (got != verdict::number) [[unlikely]]
      fail(what, index, got);
    return v;
  }
  [[noreturn]] void fail(field what, std::int64_t index, verdict why);

  reader in_;
};

// A query as read, 1-based and inclusive, made 0-based and half-open over the
// n lines that exist, in 64-bit arithmetic: l = -2147483648 means from line 1
// and k = -2147483648 asks at x = -2147483649.
query convert(std::int32_t l, std::int32_t r, std::int32_t k, std::size_t n) noexcept;

}  // namespace velmor
