#include "run.hpp"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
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

// How many sweeps, each with cursors over the tree, `threads` threads walk
// with: no more than the processors the process may run on, for more would
// add memory (36 bytes a node each) and no speed.
unsigned sweeps_for(unsigned threads) {
  return std::clamp(threads, 1u, static_cast<unsigned>(std::max(omp_get_num_procs(), 1)));
}

// The queries of velmor.in, read a batch at a time, over n lines.
class query_stream {
 public:
  query_stream(input& in, std::size_t n, std::size_t total, std::size_t cap)
      : in_(in), n_(n), total_(total), cap_(cap) {}
  bool more() const { return done_ < total_; }
  // The next batch into `into`; its size.
  std::size_t read_into(std::vector<query>& into) {
    const std::size_t m = std::min(cap_, total_ - done_);
    in_.read_queries(std::span(into).first(m), static_cast<std::int64_t>(done_ + 1), n_);
    done_ += m;
    return m;
  }

 private:
  input& in_;
  std::size_t n_;
  std::size_t total_;
  std::size_t cap_;
  std::size_t done_ = 0;
};

// What the writing and reading thread did beside a walk.
struct io_step {
  std::size_t next = 0;  // the size of the batch read
  std::exception_ptr write_failed;
  std::exception_ptr read_failed;
};

// Writes the answers of the batch before, then reads the next batch, on this
// thread alone; a failure is kept for the caller to raise.
void write_then_read(output& out, std::span<const std::int64_t> answers, query_stream& queries,
                     std::vector<query>& into, io_step& step) {
  try {
    out.put(answers);
  } catch (...) {
    step.write_failed = std::current_exception();
    return;
  }
  try {
    if (queries.more()) step.next = queries.read_into(into);
  } catch (...) {
    step.read_failed = std::current_exception();
  }
}

// Thread `id`'s share of the walk's runs in a team of `team`: none for
// thread 0, which writes and reads, unless it is alone.
void walk_share(parallel_sweep& sw, std::size_t id, std::size_t team, std::span<const query> q,
                std::span<std::int64_t> a) {
  if (id == 0 && team > 1) return;
  const std::size_t workers = team == 1 ? 1 : team - 1;
  for (std::size_t r = team == 1 ? 0 : id - 1; r < sw.runs(); r += workers) sw.walk(r, q, a);
}

// With three threads or more and more than one batch: while all threads but
// one walk a batch, that one writes the answers of the batch before and reads
// the next, so that reading and writing, each one stream, take little time of
// their own. Two batches are in memory at once. Failures are those of one
// thread, in its order: a bad query of the next batch is reported only after
// this batch's answers are written, as a write error would come first there.
void answer_overlapped(query_stream& queries, const tree& tr, std::size_t cap, output& out, unsigned threads) {
  std::array<std::vector<query>, 2> batch{std::vector<query>(cap), std::vector<query>(cap)};
  std::array<std::vector<std::int64_t>, 2> answers{std::vector<std::int64_t>(cap), std::vector<std::int64_t>(cap)};
  parallel_sweep sw(tr, sweeps_for(threads - 1), cap);
  std::size_t slot = 0;     // the batch to walk
  std::size_t waiting = 0;  // answers in the other slot, to be written
  for (std::size_t m = queries.read_into(batch[0]); m > 0; slot ^= 1) {
    const std::span<const query> q = std::span(batch[slot]).first(m);
    const std::span<std::int64_t> a = std::span(answers[slot]).first(m);
    const bool walk = sw.prepare(q, a);
    io_step step;
#pragma omp parallel num_threads(threads)
    {
      const auto id = static_cast<std::size_t>(omp_get_thread_num());
      const auto team = static_cast<std::size_t>(omp_get_num_threads());
      if (id == 0) write_then_read(out, std::span(answers[slot ^ 1]).first(waiting), queries, batch[slot ^ 1], step);
      if (walk) walk_share(sw, id, team, q, a);
    }
    if (step.write_failed) std::rethrow_exception(step.write_failed);
    if (step.read_failed) {
      out.put(a);
      std::rethrow_exception(step.read_failed);
    }
    waiting = m;
    m = step.next;
  }
  out.put(std::span(answers[slot ^ 1]).first(waiting), threads);
}

void answer_all(input& in, const tree& tr, std::int32_t count, output& out, unsigned threads) {
  const std::size_t total = count > 0 ? static_cast<std::size_t>(count) : 0;
  const std::size_t cap = std::min(total, batch_size(tr));
  query_stream queries(in, tr.size(), total, cap);
  if (threads >= 3 && total > cap) {
    answer_overlapped(queries, tr, cap, out, threads);
    return;
  }
  std::vector<query> batch(cap);
  std::vector<std::int64_t> answers(cap);
  parallel_sweep sw(tr, sweeps_for(threads), cap);
  while (queries.more()) {
    const std::size_t m = queries.read_into(batch);
    sw.answer(std::span(batch).first(m), std::span(answers).first(m));
    out.put(std::span(answers).first(m), threads);
  }
}

}  // namespace

void run(const run_files& files, unsigned threads) {
  input in(files.in);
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
