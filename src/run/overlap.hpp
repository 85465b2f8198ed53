// The queries' batches read, answered and written in order, overlapped on a
// team: while the team answers batch i, it also writes batch i - 1 and then
// reads batch i + 1 into the room that batch i - 1 left, so that two batches
// are in memory at once. A team of one does the three one after another, one
// batch at a time.
//
// Failures come out in one order, the same for every team and batch size:
// - velmor.in's first problem wins over any write failure. Once a write fails
//   no batch is answered or written any more, but the batches are still read
//   to the end; a bad one is then reported instead of the write failure.
// - A bad query in batch i: every batch before it is answered and written
//   first, none of batch i, so that a FIFO or a device has received the
//   answers of the batches before i.
// Any other failure (out of memory) ends the run at once.
#pragma once

#include <cstddef>

#include "parallel/parallel.hpp"

namespace velmor {

// The three stages, over rooms for a batch each (room 0 and, on a team of
// several, room 1). Each runs on one thread at a time and may use the team.
class batch_stages {
 public:
  // Reads the next batch into `room`: its size, 0 when none is left. Throws
  // on bad input or a failed read.
  virtual std::size_t read(std::size_t room) = 0;
  // Answers the `size` queries in `room`.
  virtual void answer(std::size_t room, std::size_t size) = 0;
  // Writes the answers of the `size` queries in `room`. Throws on a failed
  // write.
  virtual void write(std::size_t room, std::size_t size) = 0;

 protected:
  batch_stages() = default;
  batch_stages(const batch_stages&) = default;
  batch_stages& operator=(const batch_stages&) = default;
  ~batch_stages() = default;
};

// How many rooms run_batches uses on `team`: 1 or 2.
inline std::size_t rooms_for(const parallel::team& team) noexcept { return team.size() == 1 ? 1 : 2; }

// Every batch through the stages, failures as above.
void run_batches(batch_stages& stages, const parallel::team& team);

}  // namespace velmor
