// The whole run: read velmor.in, build the tree, answer the queries in batches,
// write velmor.out.
#pragma once

#include <string>

namespace velmor {

struct run_files {
  std::string in = "velmor.in";
  std::string out = "velmor.out";
};

// On up to `threads` threads (never more than the processors, one for a small
// velmor.in): reading a regular velmor.in, building, sorting and answering the
// batches, formatting and writing the answers, with a batch read and one
// written while another is answered. The output and the failure are the same
// for any number (see overlap.hpp for which failure wins). Throws
// velmor::failure on bad input or a failed read or write, leaving the output
// file as it was.
void run(const run_files& files, unsigned threads = 1);

}  // namespace velmor
