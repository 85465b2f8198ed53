#include "run/run.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/failure.hpp"
#include "base/progress.hpp"
#include "envelope/envelope.hpp"
#include "envelope/sweep.hpp"
#include "parallel/parallel.hpp"
#include "reading/input.hpp"
#include "reading/reader.hpp"
#include "run/overlap.hpp"
#include "writing/output.hpp"

namespace velmor {
namespace {

// What a slot of the query stages holds a query: the query and its answer,
// and with `which` its line.
[[nodiscard]] constexpr std::size_t slot_bytes_a_query(bool which) noexcept {
  return sizeof(query) + sizeof(std::int64_t) + (which ? sizeof(std::int64_t) : 0);
}

// The most threads, 2 to `threads`, whose bound need(k) fits in `left` bytes
// with the allocator's own beside it (the pieces it cannot give back, the
// run's small allocations); 1 when none does.
template <class Need>
[[nodiscard]] unsigned most_that_fit(unsigned threads, std::size_t left, Need need) {
  for (unsigned k = threads; k > 1; --k) {
    const std::size_t bytes = need(k);
    if (bytes + bytes / 16 + (std::size_t{16} << 20) <= left) return k;
  }
  return 1;
}

// The threads, up to `threads`, that a run under a limit on its address space
// can use (without a limit: `threads`, and nothing is looked at). velmor.in's
// size and line count (its first token) bound what the run needs on k threads,
// whatever the lines and queries: the tree's as an envelope's, a sweep each, a
// slot for a batch (two on a team), the input's and the output's buffers, the
// threads' own. The run gets the most threads whose bound fits in what is
// left now, one if none does: under a tight limit -j N runs as -j 1 does. A
// velmor.in that is no regular file has no bound: one thread.
[[nodiscard]] unsigned threads_within_memory(const std::string& in, unsigned threads, bool which) {
  threads = std::min(threads, parallel::processors());
  if (threads <= 1) return threads;
  const std::optional<std::size_t> left = parallel::address_space_left();
  if (!left) return threads;
  struct stat st {};
  if ((in == "-" ? ::fstat(STDIN_FILENO, &st) : ::stat(in.c_str(), &st)) != 0 || !S_ISREG(st.st_mode)) return 1;
  const auto size = static_cast<std::size_t>(st.st_size);
  // A line takes 4 bytes at least ("0 0" and a space), a query 6.
  std::size_t n = size / 4;
  if (in != "-") {
    try {
      reader first(in);
      std::int64_t count = 0;
      if (first.judge(32, count) == verdict::number && count >= 0) n = std::min(n, static_cast<std::size_t>(count));
    } catch (const std::exception&) {
      // Reading velmor.in fails again, and is reported, in the run.
    }
  }
  const std::size_t batch = std::min(size / 6, batch_size_most(n));
  const std::size_t nodes = tree_nodes(n, default_block_bits);
  return most_that_fit(threads, *left, [&](unsigned k) {
    return read_lines_bytes(n) + tree_bytes_bound(n) + input_bytes(k > 1, k) + output::bytes_bound(k) +
           (k > 1 ? 2 : 1) * batch * slot_bytes_a_query(which) + parallel_sweep::bytes_bound(nodes, batch, k, which) +
           (k - 1) * parallel::thread_bytes();
  });
}

// The threads, up to `threads`, that the answers of `total` queries over the
// built tree can use under a limit on the address space (without one: 1, the
// run's team answers): what is left now against a sweep each, the slots for
// two batches and the threads' own. For a run whose team was sized for the
// worst of trees, so that a smaller tree's answers get threads still.
[[nodiscard]] unsigned answer_threads_within_memory(const tree& tr, std::size_t total, unsigned threads, bool which) {
  threads = std::min(threads, parallel::processors());
  if (threads <= 1) return 1;
  const std::optional<std::size_t> left = parallel::address_space_left();
  if (!left) return 1;
  const std::size_t batch = std::min(total, batch_size(tr));
  return most_that_fit(threads, *left, [&](unsigned k) {
    return 2 * batch * slot_bytes_a_query(which) + parallel_sweep::bytes_bound(tr.t().size(), batch, k, which) +
           (k - 1) * parallel::thread_bytes();
  });
}

// The threads a run of `threads` gets: one for a regular input ("-":
// standard input) smaller than `small` bytes.
[[nodiscard]] unsigned threads_for(const std::string& in, unsigned threads, std::uint64_t small) {
  struct stat st {};
  if (threads > 1 && (in == "-" ? ::fstat(STDIN_FILENO, &st) : ::stat(in.c_str(), &st)) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) < small)
    return 1;
  return threads;
}

// What the stages' contracts (overlap.hpp) let query_stages assert: a slot
// in one stage at a time, one answer at a time, a read or a write at a time,
// and a slot's answer and write given the size its read returned. Empty
// under NDEBUG.
struct stage_contracts {
#ifndef NDEBUG
  std::array<std::atomic<bool>, 2> slot_busy{};
  std::atomic<bool> answering{false};
  std::atomic<bool> reading_or_writing{false};
  std::array<std::size_t, 2> read_size{};
#endif
};

// One stage's call on `slot`, checked against the contracts for its length.
class stage_call {
 public:
#ifdef NDEBUG
  stage_call(stage_contracts&, std::size_t, bool) noexcept {}
#else
  stage_call(stage_contracts& contracts, std::size_t slot, bool answer) noexcept
      : contracts_(contracts), slot_(slot), answer_(answer) {
    assert(slot < contracts_.slot_busy.size());
    const bool slot_was_busy = contracts_.slot_busy[slot_].exchange(true);
    assert(!slot_was_busy && "a slot in two stages at once");
    const bool side_was_busy = side().exchange(true);
    assert(!side_was_busy && "two answers, or a read and a write, at once");
  }
  ~stage_call() {
    side() = false;
    contracts_.slot_busy[slot_] = false;
  }

 private:
  // The answers' side, or the reads' and writes'.
  std::atomic<bool>& side() noexcept { return answer_ ? contracts_.answering : contracts_.reading_or_writing; }

  stage_contracts& contracts_;
  std::size_t slot_;
  bool answer_;
#endif
  stage_call(const stage_call&) = delete;
  stage_call& operator=(const stage_call&) = delete;
};

// The queries of velmor.in through the stages: read into batch slots of
// `cap` queries, answered by the sweeps, written to the output.
//
// Which stage owns which field (overlap.hpp says who runs beside whom):
// - read: in_, done_ and, for its slot, batch_[slot];
// - answer: sweep_, answered_ and, for its slot, answers_[slot] and
//   lines_[slot] (batch_[slot] only read);
// - write: out_ (answers_[slot] and lines_[slot] only read).
// lines_ is empty without `which`.
// tr_, team_, total_ and cap_ are set once and only read; every stage may use
// the team.
class query_stages final : public batch_stages {
 public:
  query_stages(input& in, const tree& tr, std::size_t total, output& out, const parallel::team& team,
               std::atomic<std::uint64_t>* answered, std::optional<unsigned> position_levels, bool which)
      : in_(in),
        tr_(tr),
        out_(out),
        team_(team),
        total_(total),
        cap_(std::min(total, batch_size(tr))),
        answered_(answered),
        batch_{std::vector<query>(cap_), std::vector<query>()},
        answers_{std::vector<std::int64_t>(cap_), std::vector<std::int64_t>()},
        lines_{std::vector<std::int64_t>(which ? cap_ : 0), std::vector<std::int64_t>()},
        which_(which),
        sweep_(tr, team, cap_, position_levels) {
    // The first slot before the sweeps, which keep as many as fit; a second
    // slot only when there is a second batch, and when it fits: without it
    // the batches go one at a time.
    if (total > cap_ && slots_for(team) == 2) {
      try {
        batch_[1].resize(cap_);
        answers_[1].resize(cap_);
        if (which_) lines_[1].resize(cap_);
        overlap_ = &team;
      } catch (const std::bad_alloc&) {
        batch_[1] = {};
        answers_[1] = {};
        lines_[1] = {};
      }
    }
  }

  // The team the batches overlap on: a team of one when there is one slot.
  [[nodiscard]] const parallel::team& overlap() const noexcept { return *overlap_; }

  std::size_t read(std::size_t slot) override {
    const stage_call call(contracts_, slot, false);
    const std::size_t m = std::min(cap_, total_ - done_);
    assert(m == 0 || batch_[slot].size() == cap_);
    in_.read_queries(std::span(batch_[slot]).first(m), static_cast<std::int64_t>(done_ + 1), tr_.size());
    done_ += m;
#ifndef NDEBUG
    contracts_.read_size[slot] = m;
#endif
    return m;
  }
  void answer(std::size_t slot, std::size_t size) override {
    const stage_call call(contracts_, slot, true);
    assert(size > 0 && size == contracts_.read_size[slot]);
    if (which_) {
      sweep_.answer(std::span(batch_[slot]).first(size), std::span(answers_[slot]).first(size),
                    std::span(lines_[slot]).first(size), team_, answered_);
    } else {
      sweep_.answer(std::span(batch_[slot]).first(size), std::span(answers_[slot]).first(size), team_, answered_);
    }
  }
  void write(std::size_t slot, std::size_t size) override {
    const stage_call call(contracts_, slot, false);
    assert(size > 0 && size == contracts_.read_size[slot]);
    if (which_) {
      out_.put(std::span(answers_[slot]).first(size), std::span(lines_[slot]).first(size));
    } else {
      out_.put(std::span(answers_[slot]).first(size));
    }
  }

 private:
  input& in_;
  const tree& tr_;
  output& out_;
  const parallel::team& team_;
  std::size_t total_;
  std::size_t cap_;
  std::size_t done_ = 0;
  std::atomic<std::uint64_t>* answered_;  // for the progress; may be null
  std::array<std::vector<query>, 2> batch_;
  std::array<std::vector<std::int64_t>, 2> answers_;
  std::array<std::vector<std::int64_t>, 2> lines_;  // of each answer, 0-based, -1 for none; with which_
  bool which_;
  parallel_sweep sweep_;
  const parallel::team* overlap_ = &parallel::one();
  [[no_unique_address]] stage_contracts contracts_;
};

}  // namespace

void run(const run_files& files, const run_options& options) {
  progress tracker(options.progress);
  const unsigned threads = threads_for(files.in, options.threads, options.one_thread_below);
  // The run owns its process: its teams set what a program's do.
  const parallel::team team(threads_within_memory(files.in, threads, options.which), parallel::process_of::program);
  input in(files.in, team);
  output out(files.out, team, options.sync, &tracker);
  std::vector<abc> line;
  tracker.enter(progress::stage::reading);
  try {
    line = in.read_lines();
  } catch (const std::bad_alloc&) {
    throw failure("out of memory reading the lines of " + files.in);
  }
  const std::size_t n = line.size();
  tree tr;
  tracker.enter(progress::stage::building, n);
  try {
    tr = build(std::move(line), team);
  } catch (const std::bad_alloc&) {
    throw failure("out of memory building the tree of " + std::to_string(n) + " lines");
  }
  const std::int32_t count = in.read_query_count();
  const std::size_t total = count > 0 ? static_cast<std::size_t>(count) : 0;
  tracker.enter(progress::stage::answering, total);
  try {
    // A team of one for a tree that might have been an envelope's: the tree
    // as built may leave room for more to answer on.
    std::optional<parallel::team> wider;
    if (team.size() == 1) {
      const unsigned k = answer_threads_within_memory(tr, total, threads, options.which);
      if (k > 1) wider.emplace(k, parallel::process_of::program);
    }
    query_stages stages(
        in, tr, total, out, wider ? *wider : team, tracker.answered(),
        options.position_levels == machine_split ? std::nullopt : std::optional<unsigned>(options.position_levels),
        options.which);
    run_batches(stages, stages.overlap());
  } catch (const std::bad_alloc&) {
    throw failure("out of memory answering the queries");
  }
  out.commit();
  tracker.done();
}

}  // namespace velmor
