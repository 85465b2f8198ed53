// The words of velmor.in's format: what each number stands for, the message
// of one that is not what its place asks for, and a query as read made a
// range over the lines. Every program that reads velmor.in, whatever reader
// it uses, speaks of its numbers with these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "envelope/types.hpp"
#include "scan/token.hpp"

namespace velmor {

// What a number of velmor.in stands for; `index` is 1-based.
enum class field { lines, intercept, slope, queries, l, r, k };

// The message of a token that is not what its place asks for (velmor's,
// without "velmor: "), for a reader of its own: `what` it stands for, `index`
// 1-based, the token as last() saw it and `why` it is no number there
// (verdict::end_of_file when there is none).
[[nodiscard]] std::string bad_token_message(const std::string& path, field what, std::int64_t index,
                                            const token_seen& tok, verdict why);
// The message of a line count that is negative.
[[nodiscard]] std::string negative_count_message(const std::string& path, const token_seen& tok);

// A query as read, 1-based and inclusive, made 0-based and half-open over the
// n lines that exist, in 64-bit arithmetic: l = -2147483648 means from line 1
// and k = -2147483648 asks at x = -2147483649.
[[nodiscard]] query convert(std::int32_t l, std::int32_t r, std::int32_t k, std::size_t n) noexcept;

}  // namespace velmor
