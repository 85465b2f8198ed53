// velmor: range-minimum queries over lines, from velmor.in to velmor.out.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "failure.hpp"
#include "run.hpp"

namespace {

constexpr const char* usage =
    "usage: velmor [--help | --version]\n"
    "Reads velmor.in in the current directory: a line count n, n lines as\n"
    "'intercept slope', a query count q and q queries 'l r k'. Writes to\n"
    "velmor.out, one a line, the smallest value at x = k - 1 among lines l ... r.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
      std::fputs(usage, stdout);
      return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
      std::puts("velmor " VELMOR_VERSION);
      return 0;
    }
    std::fputs(usage, stderr);
    return 2;
  }
  // A write beyond the file size limit then fails with EFBIG and is reported,
  // instead of killing the run with the temporary file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    velmor::run({});
    return 0;
  } catch (const velmor::failure& e) {
    std::fprintf(stderr, "velmor: %s\n", e.what());
  } catch (const std::bad_alloc&) {
    std::fputs("velmor: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmor: %s\n", e.what());
  }
  return 1;
}
