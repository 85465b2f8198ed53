// The command line: what velmor is asked to do, on which files, and with how
// many threads.
#pragma once

#include <string>
#include <vector>

namespace velmor {

struct arguments {
  enum class action { run, help, version, bad };
  action what = action::run;
  unsigned threads = 1;               // 1 to 1024
  bool sync = false;                  // --sync: the output flushed to the disk before and after the rename
  bool progress = false;              // --progress: how far the run is, on standard error
  bool which = false;                 // --which: each answer followed by the number of the line that gives it
  std::string input = "velmor.in";    // "-": standard input
  std::string output = "velmor.out";  // "-": standard output
  std::string error;                  // for action::bad: the one-line message, without "velmor: "
};

// The most threads a run may be given.
inline constexpr unsigned max_threads = 1024;

// Reads the arguments after the program's name: `-j N`, `-jN`,
// `--threads=N`, `--threads N` (N from 1 to 1024, 0 for one thread per
// processor this process may run on), `-o FILE`, `-oFILE`, `--output=FILE`,
// `--output FILE` (of each the last one given counts), `--sync`,
// `--progress`, `--which`, `--help` (or `-h`), `--version`, and at most one
// INPUT; `--` ends the options, and `-` alone is an INPUT. Anything else is
// action::bad.
arguments parse_arguments(const std::vector<std::string>& args);

}  // namespace velmor
