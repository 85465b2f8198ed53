#include "run/run.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/failure.hpp"
#include "base/progress.hpp"
#include "envelope/envelope.hpp"
#include "envelope/sweep.hpp"
#include "parallel/parallel.hpp"
#include "reading/input.hpp"
#include "run/overlap.hpp"
#include "writing/output.hpp"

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
// The size does not depend on the threads, so that what a FIFO has received
// when a run fails is the same for every thread count.
std::size_t batch_size(const tree& tr) {
  const std::size_t cap = std::max<std::size_t>(std::size_t{1} << 18, tr.size() / 2);
  return std::clamp<std::size_t>(tr.entries() / 4, std::size_t{1} << 16, cap);
}

// The threads a run of `threads` gets: one for a regular input ("-":
// standard input) smaller than `small` bytes.
unsigned threads_for(const std::string& in, unsigned threads, std::uint64_t small) {
  struct stat st {};
  if (threads > 1 && (in == "-" ? ::fstat(STDIN_FILENO, &st) : ::stat(in.c_str(), &st)) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) < small)
    return 1;
  return threads;
}

// The queries of velmor.in through the stages: read into rooms of `cap`
// queries, answered by the sweeps, written to the output.
class query_stages final : public batch_stages {
 public:
  query_stages(input& in, const tree& tr, std::size_t total, output& out, const parallel::team& team,
               std::atomic<std::uint64_t>* answered)
      : in_(in),
        tr_(tr),
        out_(out),
        team_(team),
        total_(total),
        cap_(std::min(total, batch_size(tr))),
        answered_(answered),
        sweep_(tr, team, cap_) {
    // A second room only when there is a second batch.
    const std::size_t rooms = total > cap_ ? rooms_for(team) : 1;
    for (std::size_t r = 0; r < rooms; ++r) {
      batch_[r].resize(cap_);
      answers_[r].resize(cap_);
    }
  }

  std::size_t read(std::size_t room) override {
    const std::size_t m = std::min(cap_, total_ - done_);
    in_.read_queries(std::span(batch_[room]).first(m), static_cast<std::int64_t>(done_ + 1), tr_.size());
    done_ += m;
    return m;
  }
  void answer(std::size_t room, std::size_t size) override {
    sweep_.answer(std::span(batch_[room]).first(size), std::span(answers_[room]).first(size), team_, answered_);
  }
  void write(std::size_t room, std::size_t size) override { out_.put(std::span(answers_[room]).first(size)); }

 private:
  input& in_;
  const tree& tr_;
  output& out_;
  const parallel::team& team_;
  std::size_t total_;
  std::size_t cap_;
  std::size_t done_ = 0;
  std::atomic<std::uint64_t>* answered_;  // for the progress; may be null
  parallel_sweep sweep_;
  std::array<std::vector<query>, 2> batch_;
  std::array<std::vector<std::int64_t>, 2> answers_;
};

}  // namespace

void run(const run_files& files, const run_options& options) {
  progress shown(options.progress);
  const parallel::team team(threads_for(files.in, options.threads, options.one_thread_below));
  input in(files.in, team);
  output out(files.out, team, options.sync, &shown);
  std::vector<abc> line;
  shown.enter(progress::stage::reading);
  try {
    line = in.read_lines();
  } catch (const std::bad_alloc&) {
    throw failure("out of memory reading the lines of " + files.in);
  }
  const std::size_t n = line.size();
  tree tr;
  shown.enter(progress::stage::building, n);
  try {
    tr = build(std::move(line), team);
  } catch (const std::bad_alloc&) {
    throw failure("out of memory building the tree of " + std::to_string(n) + " lines");
  }
  const std::int32_t count = in.read_query_count();
  const std::size_t total = count > 0 ? static_cast<std::size_t>(count) : 0;
  shown.enter(progress::stage::answering, total);
  try {
    query_stages stages(in, tr, total, out, team, shown.answered());
    run_batches(stages, team);
  } catch (const std::bad_alloc&) {
    throw failure("out of memory answering the queries");
  }
  out.commit();
  shown.done();
}

}  // namespace velmor
