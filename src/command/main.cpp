// velmor: range-minimum queries over lines, from velmor.in (or INPUT) to
// velmor.out (or OUTPUT).
#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "base/own_process.hpp"
#include "command/arguments.hpp"
#include "command/usage.hpp"
#include "run/run.hpp"

namespace {

// Adjacent literals join into one string, and fputs adds no line end, so the last line carries its
// own. The defaults and the limit of 1024 told here repeat those in arguments.hpp: change both
// together.
constexpr const char* help =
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
    "  -h, --help         print this help and exit.\n"
    "  --version          print the version and exit.\n"
    "Examples: velmor -j 0 -o answers.txt runs/day-12.in\n"
    "          make-queries | velmor -o - - | sort -n | uniq -c\n";

}  // namespace

// The exit status is 0 for a finished run, 1 for one that threw, and otherwise what
// answer_without_run returns, such as 2 for a usage error.
int main(int argc, char** argv) {
  velmor::set_up_own_process();
  // Skips the program's name. With argc 0 the minimum is 0, so the range is empty instead of
  // starting past its end; with argc 3 it holds argv[1] and argv[2].
  const velmor::arguments args =
      velmor::parse_arguments(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
  if (args.what != velmor::arguments::action::run) {
    // VELMOR_VERSION must be a string literal, since it is joined to "velmor " at compile time.
    // The final true lets this process print.
    return velmor::answer_without_run(args, {.name = "velmor", .version = "velmor " VELMOR_VERSION, .help = help},
                                      true);
  }
  try {
    // Returning at all counts as success: a failure reaches main only as an exception.
    velmor::run({.in = args.input, .out = args.output},
                {.threads = args.threads, .sync = args.sync, .progress = args.progress, .which = args.which});
    // Caught before std::exception, its base, which would otherwise take it and print what()
    // instead of this fixed text.
    return 0;
  } catch (const std::bad_alloc&) {
    std::fputs("velmor: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmor: %s\n", e.what());
  }
  return 1;
}
