// The two files a run reads and writes, as the command line names them: the
// one face of the run that velmor and velmor-mpi share.
#pragma once

#include <string>

namespace velmor {

struct run_files {
  std::string in = "velmor.in";    // "-": standard input
  std::string out = "velmor.out";  // "-": standard output
};

}  // namespace velmor
