// The overlapped stages against stages that fail on cue: which failure wins,
// and which batches were written before it, the same on every team.
#include <gtest/gtest.h>

#include <cstddef>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "parallel/parallel.hpp"
#include "run/overlap.hpp"

namespace velmor {
namespace {

// Batches 0 ... count - 1 of one query each; reading batch `bad_read` and
// writing batch `bad_write` fail. Records what was answered and written.
class scripted_stages final : public batch_stages {
 public:
  scripted_stages(std::size_t count, std::optional<std::size_t> bad_read, std::optional<std::size_t> bad_write)
      : count_(count), bad_read_(bad_read), bad_write_(bad_write) {}

  std::size_t read(std::size_t slot) override {
    if (next_ == count_) return 0;
    if (bad_read_ == next_) throw std::runtime_error("bad query in batch " + std::to_string(next_));
    in_slot_[slot] = next_++;
    ++reads;
    return 1;
  }
  void answer(std::size_t slot, std::size_t size) override {
    EXPECT_EQ(size, 1u);
    const std::lock_guard lock(mutex_);
    answered.push_back(in_slot_[slot]);
  }
  void write(std::size_t slot, std::size_t) override {
    const std::size_t batch = in_slot_[slot];
    if (bad_write_ == batch) throw std::runtime_error("write failed in batch " + std::to_string(batch));
    written.push_back(batch);
  }

  std::vector<std::size_t> answered;
  std::vector<std::size_t> written;
  std::size_t reads = 0;

 private:
  std::size_t count_;
  std::optional<std::size_t> bad_read_;
  std::optional<std::size_t> bad_write_;
  std::size_t next_ = 0;
  std::size_t in_slot_[2] = {};
  std::mutex mutex_;
};

std::vector<std::size_t> first(std::size_t n) {
  std::vector<std::size_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

struct failure_case {
  std::string name;
  std::size_t count;
  std::optional<std::size_t> bad_read;
  std::optional<std::size_t> bad_write;
  std::string message;             // of the failure that wins, empty for none
  std::vector<std::size_t> wrote;  // the batches written, in order
};

TEST(overlap, failure_order_is_the_same_on_every_team) {
  const std::vector<failure_case> cases = {
      {"all good", 5, {}, {}, "", first(5)},
      {"one batch", 1, {}, {}, "", first(1)},
      {"no batch", 0, {}, {}, "", {}},
      {"bad first batch", 5, 0, {}, "bad query in batch 0", {}},
      {"bad middle batch: those before it written", 6, 3, {}, "bad query in batch 3", first(3)},
      {"bad last batch", 4, 3, {}, "bad query in batch 3", first(3)},
      {"write fails, the rest still read", 6, {}, 2, "write failed in batch 2", first(2)},
      {"write of the last batch fails", 3, {}, 2, "write failed in batch 2", first(2)},
      {"a bad query after a failed write wins", 8, 6, 1, "bad query in batch 6", first(1)},
      {"a bad query just after a failed write wins", 8, 2, 1, "bad query in batch 2", first(1)},
      {"a failed write after the bad query does not matter", 8, 3, 5, "bad query in batch 3", first(3)},
      // On a team of several, batch 2 is answered while batch 1's write fails
      // and batch 3 is read: batch 2 must not go out after it.
      {"a bad query two batches after a failed write wins", 8, 3, 1, "bad query in batch 3", first(1)},
  };
  for (const unsigned threads : {1u, 2u, 4u}) {
    const parallel::team team(threads);
    for (const failure_case& c : cases) {
      scripted_stages stages(c.count, c.bad_read, c.bad_write);
      std::string message;
      try {
        run_batches(stages, team);
      } catch (const std::runtime_error& e) {
        message = e.what();
      }
      const std::string where = c.name + " on " + std::to_string(team.size()) + " threads";
      EXPECT_EQ(message, c.message) << where;
      EXPECT_EQ(stages.written, c.wrote) << where;
      // After a failed write nothing more is answered; without one every
      // batch read is answered before the run ends, but for a bad batch.
      for (const std::size_t b : stages.written) EXPECT_LT(b, c.count) << where;
      if (c.bad_write && (!c.bad_read || *c.bad_read > *c.bad_write)) {
        EXPECT_EQ(stages.reads, c.bad_read.value_or(c.count)) << where << ": every batch read to the end";
        for (const std::size_t b : stages.answered) EXPECT_LE(b, *c.bad_write + 1) << where;
      }
    }
  }
}

TEST(team, runs_every_part_once_and_rethrows) {
  for (const unsigned threads : {1u, 3u, 8u}) {
    const parallel::team team(threads);
    EXPECT_GE(team.size(), 1u);
    EXPECT_LE(team.size(), std::min(threads, parallel::processors()));
    std::vector<int> hits(1000);
    team.for_each(hits.size(), [&](std::size_t t) { ++hits[t]; });
    EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), 1000) << threads;
    EXPECT_THROW(team.for_each(64,
                               [](std::size_t t) {
                                 if (t == 40) throw std::runtime_error("part 40");
                               }),
                 std::runtime_error);
    // Both sides run to their end whatever the other does; the first side's
    // failure wins.
    bool b_ran = false;
    try {
      team.side_by_side([] { throw std::runtime_error("a"); }, [&] { b_ran = true; });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "a");
    }
    EXPECT_TRUE(b_ran);
    try {
      team.side_by_side([] {}, [] { throw std::runtime_error("b"); });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "b");
    }
  }
}

TEST(team, split_into_parts) {
  for (const std::size_t n : {0u, 1u, 7u, 1000u}) {
    for (const std::size_t parts : {1u, 3u, 8u}) {
      std::size_t covered = 0;
      for (std::size_t t = 0; t < parts; ++t) {
        const std::size_t size = parallel::part_begin(n, parts, t + 1) - parallel::part_begin(n, parts, t);
        EXPECT_LE(size, n / parts + 1);
        EXPECT_GE(size, n / parts);
        covered += size;
      }
      EXPECT_EQ(covered, n);
    }
  }
  EXPECT_EQ(parallel::parts_for(100, 1000, 8), 1u);
  EXPECT_EQ(parallel::parts_for(5000, 1000, 8), 5u);
  EXPECT_EQ(parallel::parts_for(1'000'000, 1000, 8), 8u);
  EXPECT_EQ(parallel::parts_for(1'000'000, 1000, 1), 1u);
}

}  // namespace
}  // namespace velmor
