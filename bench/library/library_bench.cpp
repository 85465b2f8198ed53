// velmor-library-bench: the library's batch call alone on a velmor.in's lines
// and queries, held in memory: read and built untimed, then the queries
// answered by one call and that call timed.
//
//   velmor-library-bench VELMOR_IN [THREADS [VELMOR_OUT [CALL]]]
//
// CALL is `minimum` (the default) or `argmin`. Prints the call's seconds and
// a checksum of the answers; with VELMOR_OUT (the command's answers to the
// same file, with --which for argmin; `-` for none) checks every answer
// against it.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "velmor/velmor.hpp"

namespace {

// velmor.in's numbers in order; the file is trusted (it comes from
// velmor-gen).
std::vector<std::int64_t> numbers(const char* path) {
  std::ifstream in(path);
  std::vector<std::int64_t> v;
  std::int64_t x = 0;
  while (in >> x) v.push_back(x);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: velmor-library-bench VELMOR_IN [THREADS [VELMOR_OUT [minimum|argmin]]]\n", stderr);
    return 2;
  }
  const std::string call = argc > 4 ? argv[4] : "minimum";
  if (call != "minimum" && call != "argmin") {
    std::fprintf(stderr, "velmor-library-bench: no call '%s': minimum or argmin\n", call.c_str());
    return 2;
  }
  const bool argmin = call == "argmin";
  const unsigned threads = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 1;
  const std::vector<std::int64_t> v = numbers(argv[1]);
  const auto n = static_cast<std::size_t>(v.at(0));
  std::vector<std::int64_t> intercepts(n);
  std::vector<std::int64_t> slopes(n);
  for (std::size_t i = 0; i < n; ++i) {
    intercepts[i] = v.at(1 + 2 * i);
    slopes[i] = v.at(2 + 2 * i);
  }
  const std::size_t at = 1 + 2 * n;
  const auto q = static_cast<std::size_t>(v.at(at));
  // velmor.in's queries `l r k` are 1-based and inclusive at x = k - 1.
  std::vector<std::int64_t> first(q);
  std::vector<std::int64_t> last(q);
  std::vector<std::int64_t> x(q);
  for (std::size_t j = 0; j < q; ++j) {
    first[j] = v.at(at + 1 + 3 * j) - 1;
    last[j] = v.at(at + 2 + 3 * j);
    x[j] = v.at(at + 3 + 3 * j) - 1;
  }
  const velmor::index idx(intercepts, slopes, threads);
  std::vector<std::int64_t> out(q);
  const auto start = std::chrono::steady_clock::now();
  if (argmin) {
    idx.argmin(first, last, x, out);
  } else {
    idx.minimum(first, last, x, out);
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::uint64_t sum = 0;
  for (const std::int64_t a : out) sum = sum * 31 + static_cast<std::uint64_t>(a);
  std::printf("%.4f s, checksum %llu\n", took.count(), static_cast<unsigned long long>(sum));
  if (argc > 3 && std::string(argv[3]) != "-") {
    std::ifstream answers(argv[3]);
    for (std::size_t j = 0; j < q; ++j) {
      // With --which, `VALUE LINE`: the line 1-based, 0 for none.
      std::int64_t value = 0;
      std::int64_t line = 0;
      const bool read = argmin ? static_cast<bool>(answers >> value >> line) : static_cast<bool>(answers >> value);
      if (!read || (argmin ? line - 1 : value) != out[j]) {
        std::fprintf(stderr, "answer %zu differs from %s\n", j, argv[3]);
        return 1;
      }
    }
  }
  return 0;
}
