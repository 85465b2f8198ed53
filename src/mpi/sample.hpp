// Where the queries fall, before the lines are read: each process reads a few
// runs of consecutive queries spread over its part of the query section, and
// the runs of all are gathered, so that every process holds the same sample
// and cuts the slices alike (balance.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mpi/balance.hpp"
#include "mpi/job.hpp"
#include "mpi/token_index.hpp"

namespace velmor::mpi {

struct query_sample {
  std::uint64_t read = 0;          // queries read, empty ranges too
  std::vector<line_range> ranges;  // the ranges of those that are not empty, as convert() makes them
};

// Runs a process reads when its part of the queries is larger than its share
// of sample_target.
inline constexpr std::uint64_t sample_runs = 8;

// About sample_target queries of velmor.in (`path`, open as fd, of n lines),
// the same on every process; none when there is one process or velmor.in
// holds no query. Reading is only a look: a token that is not a number ends
// its run, and a failure to read or to find memory leaves this process's
// runs out, both to be met again, and told, when the queries are read in
// file order; where a process has no memory for the whole sample, there is
// none. Collective.
[[nodiscard]] query_sample sample_queries(const job& j, const std::string& path, int fd, const token_index& index,
                                          std::uint64_t n);

}  // namespace velmor::mpi
