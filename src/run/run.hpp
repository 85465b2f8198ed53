// The whole run: read velmor.in, build the tree, answer the queries in batches,
// write velmor.out.
#pragma once

#include <cstdint>

#include "base/files.hpp"

namespace velmor {

// On up to `options.threads` threads (never more than the processors, one for a small
// velmor.in): reading a regular velmor.in, building, sorting and answering the
// batches, formatting and writing the answers, with a batch read and one
// written while another is answered. The output and the failure are the same
// for any number (see overlap.hpp for which failure wins). Throws
// velmor::failure on bad input or a failed read or write, leaving the output
// file as it was.
// A regular velmor.in smaller than this is read and answered on one thread,
// whatever `threads` says: threads cost more there than they save. Eight
// threads forced against one, median of 10 interleaved pairs, random lines:
// on 35 kB (10^3 lines and queries) 1.47 times the time and 2.6 times the
// processor time; on 1.9 MB (10^4 lines, 10^5 queries) 1.01 and 2.3.
inline constexpr std::uint64_t small_input = std::uint64_t{1} << 20;

// run_options::position_levels that leaves the choice to the machine.
inline constexpr unsigned machine_split = ~0u;

struct run_options {
  unsigned threads = 1;
  // For tests only: the levels answered by position (sweep_options), in
  // place of the machine's choice, so that small inputs take the paths that
  // only large trees are given; machine_split: the machine's.
  unsigned position_levels = machine_split;
  // 0: the threads asked for whatever velmor.in's size.
  std::uint64_t one_thread_below = small_input;
  // The new velmor.out flushed to the disk before the rename, and its
  // directory after (a FIFO or a device has nothing to flush).
  bool sync = false;
  // How far the run is, on standard error (see progress.hpp).
  bool progress = false;
  // Each answer written with the number of the line that gives it (output.hpp).
  bool which = false;
};

void run(const run_files& files, const run_options& options = {});

}  // namespace velmor
