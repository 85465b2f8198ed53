#include "run/overlap.hpp"

#include <array>
#include <cstddef>
#include <exception>

namespace velmor {
namespace {

// Reads what is left after a failed write, so that a bad query still wins;
// then raises the write failure.
[[noreturn]] void drain(batch_stages& stages, std::size_t room, const std::exception_ptr& write_failed) {
  while (stages.read(room) > 0) {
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

void overlapped(batch_stages& stages, const parallel::team& team) {
  std::array<std::size_t, 2> size{stages.read(0), 0};
  std::exception_ptr write_failed;
  std::size_t room = 0;  // the batch to answer
  while (size[room] > 0) {
    const std::size_t other = room ^ 1;  // the batch before, answered, to be written; then the next
    std::exception_ptr read_failed;
    team.side_by_side([&] { stages.answer(room, size[room]); },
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
      // The batches before the bad one all go out, if they can.
      if (!write_failed) {
        try {
          stages.write(room, size[room]);
        } catch (...) {
        }
      }
      std::rethrow_exception(read_failed);
    }
    if (write_failed) drain(stages, room, write_failed);
    room = other;
  }
  // The last batch, answered in the other room.
  if (size[room ^ 1] > 0) stages.write(room ^ 1, size[room ^ 1]);
}

}  // namespace

void run_batches(batch_stages& stages, const parallel::team& team) {
  if (rooms_for(team) == 1) {
    one_at_a_time(stages);
  } else {
    overlapped(stages, team);
  }
}

}  // namespace velmor
