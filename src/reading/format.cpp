/*
 * Builds the text of input errors and turns a query as read into a range over the lines. Both
 * message functions go through message(), which joins place, expectation and token found;
 * convert() stands apart and shares no state with them.
 */
#include "reading/format.hpp"

#include <algorithm>
#include <string>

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

// Must agree with the widths the numbers are read at: the line count is judged at 32 bits although
// it is held in 64.
bool is_32_bit(field what) noexcept { return what != field::intercept && what != field::slope; }

std::string message(const std::string& path, field what, std::int64_t index, const token_seen& tok, const char* why) {
  std::string msg = path + ":" + std::to_string(tok.line) + ": expected " + describe(what, index) + ", found ";
  // Only the end of the file gives an empty text, since a real token arrives in quotes.
  msg += tok.text.empty() ? std::string("end of file") : tok.text;
  if (why != nullptr) msg += std::string(" (") + why + ")";
  return msg;
}

const char* reason(field what, verdict why) noexcept {
  // Null leaves out the parenthesis in message().
  if (why != verdict::out_of_range) return nullptr;
  return is_32_bit(what) ? "out of the 32-bit range" : "out of the 64-bit range";
}

}  // namespace

std::string bad_token_message(const std::string& path, field what, std::int64_t index, const token_seen& tok,
                              verdict why) {
  return message(path, what, index, tok, reason(what, why));
}

std::string negative_count_message(const std::string& path, const token_seen& tok) {
  return message(path, field::lines, 0, tok, "negative");
}

query convert(std::int32_t l, std::int32_t r, std::int32_t k, std::size_t n) noexcept {
  const auto limit = static_cast<std::int64_t>(n);
  const std::int64_t b = std::clamp<std::int64_t>(r, 0, limit);
  // Clamping to b rather than limit keeps a <= b: l = 5, r = 3, n = 10 gives the empty [3, 3).
  // Widening l first keeps the subtraction from overflowing.
  const std::int64_t a = std::clamp<std::int64_t>(std::int64_t{l} - 1, 0, b);
  return {static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b), std::int64_t{k} - 1};
}

}  // namespace velmor
