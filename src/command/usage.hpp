// What both programs answer without a run, each in its own name: the help
// and the version on standard output, a usage error on standard error.
#pragma once

#include "command/arguments.hpp"

namespace velmor {

// A program's own words for its command line.
struct program_words {
  const char* name;     // "velmor", "velmor-mpi": the prefix of its messages
  const char* version;  // the line --version prints, "velmor 1.2.0"
  const char* help;     // the text --help prints, ending with a line end
};

// Flushes standard output: 0, or 1 after "NAME: write error: REASON" on
// standard error when a write failed (a full disk, a closed descriptor).
int finish_stdout(const char* name);

// What `args` asks for when it is not a run (action::help, version or bad),
// printed only when `speaks` (velmor-mpi: its first process alone): the
// exit status, 0 for the help and the version (1 when standard output could
// not take them), 2 for a usage error, whose line and then
// "Try 'NAME --help' for more information." go to standard error, nothing
// to standard output. Requires args.what != action::run.
int answer_without_run(const arguments& args, const program_words& words, bool speaks);

}  // namespace velmor
