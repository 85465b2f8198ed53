#include "run/run.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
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
#include "run/memory.hpp"
#include "run/overlap.hpp"
#include "writing/output.hpp"

namespace velmor {
namespace {

// The team that builds the tree, for a run of `threads` (after threads_for)
// on velmor.in opened as `file`, its answers with their lines when `which`:
// its first token is read ahead only where the sizing weighs it, more than
// one thread under a limit.
[[nodiscard]] unsigned build_threads(const opened_input& file, unsigned threads, bool which) {
  const unsigned processors = parallel::processors();
  const std::optional<std::size_t> left =
      std::min(threads, processors) > 1 ? parallel::address_space_left() : std::nullopt;
  const input_size size{file.regular_size(), left ? file.first_number() : std::nullopt};
  return threads_within_memory(size, threads, processors, left, program_layers(which));
}

// The threads that answer the `total` queries over `tr`, built by `team` in
// a run of `threads`: the team sized again now that the tree is known.
[[nodiscard]] unsigned answer_threads(const parallel::team& team, unsigned threads, const tree& tr, std::size_t total,
                                      bool which) {
  const unsigned processors = parallel::processors();
  const std::optional<std::size_t> left =
      std::min(threads, processors) > team.size() ? parallel::address_space_left() : std::nullopt;
  return answer_threads_within_memory(team.size(), threads, processors, left, tr.t().size(),
                                      std::min(total, batch_size(tr)), program_layers(which));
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
// - answer: sweep_, answered_ and, for its slot, answers_[slot] or, with
//   `which`, lines_[slot] (batch_[slot] only read);
// - write: out_ (answers_[slot] or lines_[slot] only read).
// With `which` answers_ is empty, without it lines_.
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
        answers_{std::vector<std::int64_t>(which ? 0 : cap_), std::vector<std::int64_t>()},
        lines_{std::vector<answer_line>(which ? cap_ : 0), std::vector<answer_line>()},
        which_(which),
        sweep_(tr, team, cap_, position_levels) {
    // The first slot before the sweeps, which keep as many as fit; a second
    // slot only when there is a second batch, and when it fits: without it
    // the batches go one at a time.
    if (total > cap_ && slots_for(team) == 2) {
      try {
        batch_[1].resize(cap_);
        if (which_) {
          lines_[1].resize(cap_);
        } else {
          answers_[1].resize(cap_);
        }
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
      sweep_.answer(std::span(batch_[slot]).first(size), std::span(lines_[slot]).first(size), team_, answered_);
    } else {
      sweep_.answer(std::span(batch_[slot]).first(size), std::span(answers_[slot]).first(size), team_, answered_);
    }
  }
  void write(std::size_t slot, std::size_t size) override {
    const stage_call call(contracts_, slot, false);
    assert(size > 0 && size == contracts_.read_size[slot]);
    if (which_) {
      out_.put(std::span<const answer_line>(lines_[slot]).first(size));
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
  std::array<std::vector<answer_line>, 2> lines_;  // each answer with its line (0-based, -1 for none); with which_
  bool which_;
  parallel_sweep sweep_;
  const parallel::team* overlap_ = &parallel::one();
  [[no_unique_address]] stage_contracts contracts_;
};

}  // namespace

void run(const run_files& files, const run_options& options) {
  progress tracker(options.progress);
  // velmor.in opened once: its size and line count size the team, and the
  // reader then chosen for it reads it.
  opened_input file(files.in);
  const unsigned threads = threads_for({file.regular_size(), std::nullopt}, options.threads, options.one_thread_below);
  // The run owns its process: its teams set what a program's do.
  const parallel::team team(build_threads(file, threads, options.which), parallel::process_of::program);
  input in(std::move(file), team);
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
    // The team was sized for a tree that might have been an envelope's: the
    // tree as built may leave room for more to answer on.
    std::optional<parallel::team> wider;
    const unsigned k = answer_threads(team, threads, tr, total, options.which);
    if (k > team.size()) wider.emplace(k, parallel::process_of::program);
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
