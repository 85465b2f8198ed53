/*
 * Reads the numbers of the input in the order the format sets and turns them into lines and
 * queries. Each is asked for with the field it fills and an index, from which a failed read builds
 * the message of the failure it throws. All reads share one reader and its position, so the calls
 * must go read_lines, read_query_count, read_queries; the last may be repeated for consecutive
 * stretches.
 */
#include "input.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "failure.hpp"

namespace velmor {
namespace {

std::string describe(field what, std::int64_t index) {
  const std::string i = std::to_string(index);
  switch (what) {
    case field::lines:
      return "the number of lines";
    case field::intercept:
      return "the intercept of line " + i;
    case field::slope:
      return "the slope of line " + i;
    case field::queries:
      return "the query count";
    case field::l:
      return "l of query " + i;
    case field::r:
      return "r of query " + i;
    case field::k:
      return "k of query " + i;
  }
  return "a number";
}

bool is_32_bit(field what) noexcept { return what != field::intercept && what != field::slope; }

[[noreturn]] void report(const std::string& path, field what, std::int64_t index, const token_seen& tok,
                         const char* why) {
  std::string msg = path + ":" + std::to_string(tok.line) + ": expected " + describe(what, index) + ", found ";
  // An empty token means that the input ran out before the number came.
  msg += tok.text.empty() ? std::string("end of file") : tok.text;
  if (why != nullptr) msg += std::string(" (") + why + ")";
  throw failure(msg);
}

}  // namespace

void input::fail(field what, std::int64_t index, verdict why) {
  const char* reason = nullptr;
  // Any other verdict leaves the reason null, and the message ends at the token found.
  if (why == verdict::out_of_range) reason = is_32_bit(what) ? "out of the 32-bit range" : "out of the 64-bit range";
  report(in_.path(), what, index, in_.last(), reason);
}

std::vector<abc> input::read_lines() {
  // Judged in full, so that a negative count can be shown.
  std::int64_t count = 0;
  const verdict got = in_.judge(32, count);
  if (got != verdict::number) fail(field::lines, 0, got);
  // A negative count is a readable number, so it gets past the verdict and needs its own reason.
  if (count < 0) report(in_.path(), field::lines, 0, in_.last(), "negative");
  const auto n = static_cast<std::int32_t>(count);
  std::vector<abc> line;
  // Grown as lines arrive, so that a count far beyond the file fails at its end.
  line.reserve(std::min<std::size_t>(static_cast<std::size_t>(n), std::size_t{1} << 20));
  for (std::int32_t i = 0; i < n; ++i) {
    abc f;
    f.intercept = number<std::int64_t>(field::intercept, std::int64_t{i} + 1);
    f.slope = number<std::int64_t>(field::slope, std::int64_t{i} + 1);
    line.push_back(f);
  }
  return line;
}

std::int32_t input::read_query_count() { return number<std::int32_t>(field::queries, 0); }

void input::read_queries(std::span<query> out, std::int64_t first_number, std::size_t n) {
  for (std::size_t j = 0; j < out.size(); ++j) {
    const std::int64_t number_j = first_number + static_cast<std::int64_t>(j);
    const auto l = number<std::int32_t>(field::l, number_j);
    const auto r = number<std::int32_t>(field::r, number_j);
    const auto k = number<std::int32_t>(field::k, number_j);
    out[j] = convert(l, r, k, n);
  }
}

query convert(std::int32_t l, std::int32_t r, std::int32_t k, std::size_t n) noexcept {
  const auto limit = static_cast<std::int64_t>(n);
  const std::int64_t b = std::clamp<std::int64_t>(r, 0, limit);
  // b is clipped first because it is a's upper limit, which keeps a <= b even for reversed or
  // far-off ranges. With n = 10, l = 5 and r = 2 give b = 2 and a = min(4, 2) = 2, the empty range
  // [2, 2).
  const std::int64_t a = std::clamp<std::int64_t>(std::int64_t{l} - 1, 0, b);
  return {static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b), std::int64_t{k} - 1};
}

}  // namespace velmor
