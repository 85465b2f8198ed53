/*
 * Answers a command line that asks for no run and gives the exit status. Help and version text
 * goes through the stdout buffer, so the flush at the end is what turns a failed write into status
 * 1; a usage error skips that and returns 2.
 */
#include "command/usage.hpp"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "parallel/parallel.hpp"

namespace velmor {

int finish_stdout(const char* name) {
  // Cleared so that an older errno is not reported. If the stream's error flag was set earlier and
  // the flush leaves errno at 0, EIO stands in.
  errno = 0;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return 0;
  const int err = errno != 0 ? errno : EIO;
  std::fprintf(stderr, "%s: write error: %s\n", name, std::strerror(err));
  return 1;
}

int answer_without_run(const arguments& args, const program_words& words, bool speaks) {
  assert(args.what != arguments::action::run);
  if (args.what == arguments::action::bad) {
    // The one line of what is wrong, as GNU tools give it: the help would
    // scroll it away.
    if (speaks) {
      std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", words.name, args.error.c_str(),
                   words.name);
    }
    return 2;
  }
  if (!speaks) return 0;
  if (args.what == arguments::action::help) {
    std::fputs(words.help, stdout);
  } else if (parallel::threaded()) {
    std::puts(words.version);
  } else {
    std::printf("%s (built without threads: -j N runs on one)\n", words.version);
  }
  return finish_stdout(words.name);
}

}  // namespace velmor
