// The queries in rounds, so that memory stays the same whatever their number.
// A round takes the next queries of velmor.in in file order, each process
// reading a share of them (its home queries), the shares weighed so that
// every process's work comes out even (shares() in balance.hpp). A query goes
// as sub-queries to the processes whose slices of the lines meet its range;
// each answers its sub-queries with its tree, in one sorted batch, and sends
// back the exact minima (with `which`, and their lines); the home takes the
// smallest (the one of the smallest line number among equal minima), reduces it to 64 bits
// and writes the round's answers at their offsets, which the shares' text
// lengths give. A process does its home work for the rounds around the one
// being answered (the next read and routed, the last combined, the one
// before written) between sending this round's sub-queries and answering
// its own, so that a round waits on one exchange only.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "envelope/envelope.hpp"
#include "mpi/job.hpp"
#include "mpi/layout.hpp"
#include "mpi/shared_output.hpp"
#include "mpi/token_index.hpp"
#include "parallel/parallel.hpp"

namespace velmor::mpi {

struct round_work {
  const std::string& path;  // velmor.in, as messages name it
  int fd;                   // velmor.in, open
  const token_index& index;
  const slices& lines;
  std::uint64_t n;        // lines in all
  std::uint64_t queries;  // queries to read
  bool answer;            // false: only read and judged (velmor.in ends too soon)
  const tree& tr;         // this process's slice
  const parallel::team& team;
  shared_output& out;
  std::atomic<std::uint64_t>* answered;  // counted up by the queries written, a round at a time; may be null
  // The sub-queries each process is expected to answer of `expected_of`
  // queries (sampled), the same on every process: the first round's shares.
  // Empty, or expected_of 0, for equal shares.
  std::span<const std::uint64_t> expected_load;
  std::uint64_t expected_of;
  // Each answer written with the number of its line, as velmor's --which:
  // the sub-queries' lines sent back with their minima, the parts combined
  // by (value, number).
  bool which = false;
};

// What this process did over the rounds answered.
struct round_tally {
  std::uint64_t subqueries = 0;  // answered with its tree
  std::uint64_t home = 0;        // home queries read, answered and written
};

// Queries a round, over all processes.
inline constexpr std::uint64_t round_queries = std::uint64_t{1} << 18;

// Every round; a bad query ends them (the first in the file: a round's
// shares are read in full before the agreement), any other failure ends the
// answering but not the reading, so that a bad query after it still wins.
// Failures are left in `mine` for the caller's agreement. Collective.
round_tally run_rounds(const job& j, const round_work& w, problem& mine);

}  // namespace velmor::mpi
