// The command line: what velmor is asked to do, and with how many threads.
#pragma once

#include <string>
#include <vector>

namespace velmor {

struct arguments {
  enum class action { run, help, version, bad };
  action what = action::run;
  unsigned threads = 1;  // 1 to 1024
  bool sync = false;     // --sync: velmor.out flushed to the disk before and after the rename
  std::string error;     // for action::bad: the one-line message, without "velmor: "
};

// The most threads a run may be given.
inline constexpr unsigned max_threads = 1024;

// Reads the arguments after the program's name: `-j N`, `-jN`,
// `--threads=N`, `--threads N` (N from 1 to 1024, 0 for one thread per
// processor this process may run on; the last one given counts), `--sync`,
// `--help`, `--version`. Anything else is action::bad.
arguments parse_arguments(const std::vector<std::string>& args);

}  // namespace velmor
