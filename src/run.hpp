// The whole run: read velmor.in, build the tree, answer the queries in batches,
// write velmor.out.
#pragma once

#include <string>

namespace velmor {

struct run_files {
  std::string in = "velmor.in";
  std::string out = "velmor.out";
};

// On `threads` threads (building, sorting and answering the batches,
// formatting the answers; reading and writing are one ordered stream each,
// beside the answering from three threads on), with the same output for any
// number. Throws velmor::failure on bad input or a failed read or write,
// leaving the output file as it was.
void run(const run_files& files, unsigned threads = 1);

}  // namespace velmor
