#include "run/overlap.hpp"

#include <array>
#include <cstddef>
#include <exception>

namespace velmor {
namespace {

// Reads what is left into `slot` after a failed write, so that a bad query
// still wins; then raises the write failure. Nothing is answered or written
// any more.
[[noreturn]] void drain(batch_stages& stages, std::size_t slot, const std::exception_ptr& write_failed) {
  while (stages.read(slot) > 0) {
  }
  std::rethrow_exception(write_failed);
}

void one_at_a_time(batch_stages& stages) {
  for (std::size_t m = stages.read(0); m > 0; m = stages.read(0)) {
    stages.answer(0, m);
    try {
      stages.write(0, m);
    } catch (...) {
      drain(stages, 0, std::current_exception());
    }
  }
}

// size[s]: the batch in slot s, 0 for none. Each turn answers the batch in
// `slot` beside the write of the batch before it (in the other slot, if any)
// and the read of the next batch into the other slot.
void overlapped(batch_stages& stages, const parallel::team& team) {
  std::array<std::size_t, 2> size{stages.read(0), 0};
  std::exception_ptr write_failed;
  std::size_t slot = 0;  // the batch to answer
  while (size[slot] > 0) {
    const std::size_t other = slot ^ 1;  // the batch before, answered, to be written; then the next
    std::exception_ptr read_failed;
    team.side_by_side([&] { stages.answer(slot, size[slot]); },
                      [&] {
                        if (size[other] > 0) {
                          try {
                            stages.write(other, size[other]);
                          } catch (...) {
                            write_failed = std::current_exception();
                          }
                        }
                        size[other] = 0;
                        try {
                          size[other] = stages.read(other);
                        } catch (...) {
                          read_failed = std::current_exception();
                        }
                      });
    if (read_failed) {
      // The batches before the bad one all go out, if they can: not after a
      // failed write of the one before it.
      if (!write_failed) {
        try {
          stages.write(slot, size[slot]);
        } catch (...) {
        }
      }
      std::rethrow_exception(read_failed);
    }
    if (write_failed) drain(stages, slot, write_failed);
    slot = other;
  }
  // The last batch, answered in the other slot.
  if (size[slot ^ 1] > 0) stages.write(slot ^ 1, size[slot ^ 1]);
}

}  // namespace

void run_batches(batch_stages& stages, const parallel::team& team) {
  if (slots_for(team) == 1) {
    one_at_a_time(stages);
  } else {
    overlapped(stages, team);
  }
}

}  // namespace velmor
