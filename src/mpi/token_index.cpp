/*
 * Turns counts that each process made from its own share into positions in the whole file, then
 * gives every process the same list of marks. The constructor gathers the counts first, since they
 * give both the bases to add and the sizes of the second gather. at() then works locally, by a
 * binary search and a short skip.
 */
#include "mpi/token_index.hpp"

#include <mpi.h>

#include <algorithm>
#include <cstddef>
#include <type_traits>

namespace velmor::mpi {

token_index::token_index(const job& j, const census& mine) {
  const auto p = static_cast<std::size_t>(j.size());
  const auto me = static_cast<std::size_t>(j.rank());
  struct counts {
    std::uint64_t tokens, lines, marks;
  };
  const counts own{mine.tokens, mine.line_ends, mine.marks.size()};
  std::vector<counts> all(p);
  MPI_Allgather(&own, sizeof own, MPI_BYTE, all.data(), sizeof own, MPI_BYTE, MPI_COMM_WORLD);
  std::uint64_t token_base = 0;
  std::uint64_t line_base = 0;
  std::vector<int> sizes(p);
  std::vector<int> starts(p);
  int total_marks = 0;
  for (std::size_t r = 0; r < p; ++r) {
    // Only lower ranks count towards the bases: with 5, 7 and 4 tokens, rank 2 adds 12 to its
    // marks.
    if (r < me) {
      token_base += all[r].tokens;
      line_base += all[r].lines;
    }
    tokens_ += all[r].tokens;
    starts[r] = total_marks * static_cast<int>(sizeof(mark));
    sizes[r] = static_cast<int>(all[r].marks) * static_cast<int>(sizeof(mark));
    total_marks += static_cast<int>(all[r].marks);
  }
  static_assert(std::is_trivially_copyable_v<mark>);
  std::vector<mark> own_marks = mine.marks;
  for (mark& m : own_marks) {
    m.token += token_base;
    m.at.lines += line_base;
  }
  // Marks land in rank order, which keeps them sorted by token for the search in at().
  marks_.resize(static_cast<std::size_t>(total_marks));
  MPI_Allgatherv(own_marks.data(), sizes[me], MPI_BYTE, marks_.data(), sizes.data(), starts.data(), MPI_BYTE,
                 MPI_COMM_WORLD);
}

token_cursor token_index::at(const std::string& path, int fd, std::uint64_t t) const {
  // Finds the first mark beyond t, so the one before it is the start: with marks at 0, 100 and
  // 200, t = 150 starts at 100 and skips 50.
  const auto after =
      std::upper_bound(marks_.begin(), marks_.end(), t, [](std::uint64_t u, const mark& m) { return u < m.token; });
  if (after == marks_.begin()) return {path, fd, place{}};  // no token at all: the start of the file
  const mark& from = *(after - 1);
  token_cursor c(path, fd, from.at);
  c.skip(t - from.token);
  return c;
}

}  // namespace velmor::mpi
