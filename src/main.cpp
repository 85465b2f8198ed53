// velmor: range-minimum queries over lines, from velmor.in to velmor.out.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "run.hpp"

namespace {

constexpr const char* usage =
    "usage: velmor [--help | --version]\n"
    "Reads velmor.in in the current directory: a line count n, n lines as\n"
    "'intercept slope', a query count q and q queries 'l r k'. Writes to\n"
    "velmor.out, one a line, the smallest value at x = k - 1 among lines l ... r.\n";

// Flushes standard output; a write that failed (a full disk, a closed
// descriptor) is reported, status 1.
int finish_stdout() {
  // Cleared first, since ferror sets no errno and a value left by an earlier call would be
  // reported as the cause.
  errno = 0;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return 0;
  // An earlier write may have set the error flag while this flush succeeds: errno is then still 0,
  // and EIO is told instead.
  const int err = errno != 0 ? errno : EIO;
  std::fprintf(stderr, "velmor: write error: %s\n", std::strerror(err));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
      std::fputs(usage, stdout);
      return finish_stdout();
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
      std::puts("velmor " VELMOR_VERSION);
      return finish_stdout();
    }
    // Two arguments, as in "--help x", end here too, with status 2 to tell misuse from a failed
    // run's 1.
    std::fputs(usage, stderr);
    return 2;
  }
  try {
    velmor::run({});
    return 0;
  } catch (const std::bad_alloc&) {
    // Caught before std::exception, its base, which would otherwise take it; both handlers go on
    // to status 1.
    std::fputs("velmor: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmor: %s\n", e.what());
  }
  return 1;
}
