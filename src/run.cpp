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
// keeps that cost small beside the queries'. Smaller batches touch less
// memory: the `sweep_batches` benchmark, on 10^5 random lines (short hulls),
// answers 11.7 M queries/s in batches of 2^16 and 10.3 M/s in batches of
// 2^18, while on the envelope's (long hulls) 2^18 gives 8.1 M/s and 2^16
// 5.6 M/s.
// A batch holds at least 2^16 queries and at most 2^18 or half the line
// count, whichever is more.
std::size_t batch_size(const tree& tr) {
  const std::size_t cap = std::max<std::size_t>(std::size_t{1} << 18, tr.size() / 2);
  return std::clamp<std::size_t>(tr.entries() / 4, std::size_t{1} << 16, cap);
}

void answer_all(input& in, const tree& tr, std::int32_t count, output& out, unsigned threads) {
  const std::size_t total = count > 0 ? static_cast<std::size_t>(count) : 0;
  const std::size_t cap = std::min(total, batch_size(tr));
  std::vector<query> batch(cap);
  std::vector<std::int64_t> answers(cap);
  parallel_sweep sw(tr, threads, cap);
  for (std::size_t done = 0; done < total;) {
    const std::size_t m = std::min(cap, total - done);
    in.read_queries(std::span(batch).first(m), static_cast<std::int64_t>(done + 1), tr.size());
    sw.answer(std::span(batch).first(m), std::span(answers).first(m));
    out.put(std::span(answers).first(m), threads);
    done += m;
  }
}

}  // namespace

void run(const run_files& files, unsigned threads) {
  input in(files.in, threads);
  output out(files.out);
  std::vector<abc> line;
  try {
    line = in.read_lines();
  } catch (const std::bad_alloc&) {
    throw failure("out of memory reading the lines of " + files.in);
  }
  const std::size_t n = line.size();
  tree tr;
  try {
    tr = build(std::move(line), default_block_bits, threads);
  } catch (const std::bad_alloc&) {
    throw failure("out of memory building the tree of " + std::to_string(n) + " lines");
  }
  const std::int32_t count = in.read_query_count();
  try {
    answer_all(in, tr, count, out, threads);
  } catch (const std::bad_alloc&) {
    throw failure("out of memory answering the queries");
  }
  out.commit();
}

}  // namespace velmor
