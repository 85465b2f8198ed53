#include "run.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "envelope/envelope.hpp"
#include "envelope/sweep.hpp"
#include "failure.hpp"
#include "input.hpp"
#include "output.hpp"

namespace velmor {
namespace {

// Queries are answered in batches, so memory does not grow with their number;
// a query takes 40 bytes. A batch sweeps x once, and a sweep may move the
// cursors over all the hulls' entries: a batch of a quarter as many queries
// keeps that cost small beside the queries'. Smaller batches touch less memory
// (measured, 5% faster on random lines, whose hulls are short); a batch holds
// at least 2^16 queries and at most 2^18 or half the line count, whichever is
// more.
std::size_t batch_size(const tree& tr) {
  std::size_t entries = 0;
  for (const std::vector<entry>& level : tr.storage) entries += level.size();
  const std::size_t cap = std::max<std::size_t>(std::size_t{1} << 18, tr.size() / 2);
  return std::clamp<std::size_t>(entries / 4, std::size_t{1} << 16, cap);
}

// A query as read, 1-based and inclusive, made 0-based and half-open over the
// lines that exist, in 64-bit arithmetic: l = -2147483648 means from line 1 and
// k = -2147483648 asks at x = -2147483649.
query convert(std::int32_t l, std::int32_t r, std::int32_t k, std::size_t n) {
  const auto limit = static_cast<std::int64_t>(n);
  const std::int64_t b = std::clamp<std::int64_t>(r, 0, limit);
  const std::int64_t a = std::clamp<std::int64_t>(std::int64_t{l} - 1, 0, b);
  return {static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b), std::int64_t{k} - 1};
}

void answer_all(input& in, const tree& tr, std::int32_t count, output& out) {
  const std::size_t total = count > 0 ? static_cast<std::size_t>(count) : 0;
  const std::size_t cap = std::min(total, batch_size(tr));
  std::vector<query> batch(cap);
  std::vector<std::int64_t> answers(cap);
  sweep sw(tr);
  for (std::size_t done = 0; done < total;) {
    const std::size_t m = std::min(cap, total - done);
    for (std::size_t j = 0; j < m; ++j) {
      const auto number = static_cast<std::int64_t>(done + j + 1);
      const std::int32_t l = in.read_i32(field::l, number);
      const std::int32_t r = in.read_i32(field::r, number);
      const std::int32_t k = in.read_i32(field::k, number);
      batch[j] = convert(l, r, k, tr.size());
    }
    sw.answer(std::span(batch).first(m), std::span(answers).first(m));
    out.put(std::span(answers).first(m));
    done += m;
  }
}

}  // namespace

void run(const run_files& files) {
  input in(files.in);
  output out(files.out);
  std::vector<abc> line;
  try {
    line = read_lines(in);
  } catch (const std::bad_alloc&) {
    throw failure("out of memory reading the lines of " + files.in);
  }
  const std::size_t n = line.size();
  tree tr;
  try {
    tr = build(std::move(line));
  } catch (const std::bad_alloc&) {
    throw failure("out of memory building the tree of " + std::to_string(n) + " lines");
  }
  const std::int32_t count = in.read_i32(field::queries);
  try {
    answer_all(in, tr, count, out);
  } catch (const std::bad_alloc&) {
    throw failure("out of memory answering the queries");
  }
  out.commit();
}

}  // namespace velmor
