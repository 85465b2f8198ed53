// The queries' batches read, answered and written in order, overlapped on a
// team. There are two batch slots: while the team answers the batch in one
// slot, the calling side writes the batch before it, held in the other slot,
// and then reads the next batch into that slot, so that two batches are in
// memory at once. A team of one uses one slot and does the three one after
// another, one batch at a time.
//
// Who runs beside whom, on a team of several:
// - answer(s) runs beside write(s ^ 1) followed by read(s ^ 1), and beside
//   nothing else: never beside another answer, never beside a stage of its
//   own slot s.
// - read and write never run beside each other: they run on one side, one
//   after the other, or alone between two answers.
// So each slot is used by one stage at a time, in the order read, answer,
// write (after a failed write, reads alone: see below), and a stage owns its
// slot's fields for the call: what read() fills, answer() only reads; what
// answer() fills, write() only reads. Fields that more than one slot shares
// belong to one stage each (see query_stages in run.cpp).
//
// Failures come out in one order, the same for every team and batch size:
// - velmor.in's first problem wins over any write failure. Once a write fails
//   no batch is answered or written any more, but the batches are still read
//   to the end; a bad one is then reported instead of the write failure.
// - A bad query in batch i: every batch before it is answered and written
//   first, none of batch i, so that a FIFO or a device has received the
//   answers of the batches before i. A batch after one whose write failed is
//   never written.
// Any other failure (out of memory) ends the run at once.
#pragma once

#include <cstddef>

#include "parallel/parallel.hpp"

namespace velmor {

// The three stages, over batch slots (slot 0 and, on a team of several, slot
// 1). Each is called on one thread at a time and may use the team; the slot
// given is below slots_for(team).
class batch_stages {
 public:
  // Reads the next batch into `slot`: its size, 0 when none is left. Throws
  // on bad input or a failed read. Beside it: at most the answer of the other
  // slot.
  [[nodiscard]] virtual std::size_t read(std::size_t slot) = 0;
  // Answers the `size` queries in `slot`, where the last read() of `slot`
  // returned `size`. Beside it: at most the write, then the read, of the
  // other slot.
  virtual void answer(std::size_t slot, std::size_t size) = 0;
  // Writes the answers of the `size` queries in `slot`, answered since the
  // last read() of `slot` returned `size`. Throws on a failed write. Beside
  // it: at most the answer of the other slot.
  virtual void write(std::size_t slot, std::size_t size) = 0;

 protected:
  batch_stages() = default;
  batch_stages(const batch_stages&) = default;
  batch_stages& operator=(const batch_stages&) = default;
  ~batch_stages() = default;
};

// How many batch slots run_batches uses on `team`: 1 or 2.
[[nodiscard]] inline std::size_t slots_for(const parallel::team& team) noexcept { return team.size() == 1 ? 1 : 2; }

// Every batch through the stages, failures as above.
void run_batches(batch_stages& stages, const parallel::team& team);

}  // namespace velmor
