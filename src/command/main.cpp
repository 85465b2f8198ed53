// velmor: range-minimum queries over lines, from velmor.in (or INPUT) to
// velmor.out (or OUTPUT).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "base/own_process.hpp"
#include "command/arguments.hpp"
#include "parallel/parallel.hpp"
#include "run/run.hpp"

namespace {

constexpr const char* usage =
    "usage: velmor [-j N] [-o OUTPUT] [--sync] [--progress] [--which] [--] [INPUT]\n"
    "       velmor --help | --version\n"
    "Reads INPUT (default velmor.in; - for standard input): a line count n, n\n"
    "lines as 'intercept slope', a query count q and q queries 'l r k'. Writes\n"
    "to OUTPUT (default velmor.out; - for standard output), one a line, the\n"
    "smallest value at x = k - 1 among lines l ... r. A file OUTPUT is replaced\n"
    "only when the whole run succeeds; standard output gets the answers as they\n"
    "are made.\n"
    "  -j N, --threads=N  work on up to N threads (1 to 1024; 0: one per\n"
    "                     processor); the answers are the same for every N.\n"
    "                     Default 1.\n"
    "  -o, --output=FILE  write the answers to FILE.\n"
    "  --sync             flush OUTPUT to the disk before it replaces the old\n"
    "                     one, and its directory after.\n"
    "  --progress         show how far the run is on standard error.\n"
    "  --which            write each answer as 'VALUE LINE': LINE the number of\n"
    "                     the line that gives it (the smallest of those that\n"
    "                     do), 0 for a range with no line.\n"
    "Examples: velmor -j 0 -o answers.txt runs/day-12.in\n"
    "          make-queries | velmor -o - - | sort -n | uniq -c\n";

// Flushes standard output; a write that failed (a full disk, a closed
// descriptor) is reported, status 1.
int finish_stdout() {
  errno = 0;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return 0;
  const int err = errno != 0 ? errno : EIO;
  std::fprintf(stderr, "velmor: write error: %s\n", std::strerror(err));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  velmor::set_up_own_process();
  const velmor::arguments args =
      velmor::parse_arguments(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
  switch (args.what) {
    case velmor::arguments::action::help:
      std::fputs(usage, stdout);
      return finish_stdout();
    case velmor::arguments::action::version:
      std::puts(velmor::parallel::threaded() ? "velmor " VELMOR_VERSION
                                             : "velmor " VELMOR_VERSION " (built without threads: -j N runs on one)");
      return finish_stdout();
    case velmor::arguments::action::bad:
      std::fprintf(stderr, "velmor: %s\n", args.error.c_str());
      std::fputs(usage, stderr);
      return 2;
    case velmor::arguments::action::run:
      break;
  }
  try {
    velmor::run({.in = args.input, .out = args.output},
                {.threads = args.threads, .sync = args.sync, .progress = args.progress, .which = args.which});
    return 0;
  } catch (const std::bad_alloc&) {
    std::fputs("velmor: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmor: %s\n", e.what());
  }
  return 1;
}
