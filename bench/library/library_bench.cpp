// velmor-library-bench: the library's batch call alone on a velmor.in's lines
// and queries, held in memory: read and built untimed, then the queries
// answered by one call and that call timed.
//
//   velmor-library-bench VELMOR_IN [THREADS [VELMOR_OUT]]
//
// Prints the call's seconds and a checksum of the answers; with VELMOR_OUT
// (the command's answers to the same file) checks every answer against it.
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
    std::fputs("usage: velmor-library-bench VELMOR_IN [THREADS [VELMOR_OUT]]\n", stderr);
    return 2;
  }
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
  idx.minimum(first, last, x, out);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::uint64_t sum = 0;
  for (const std::int64_t a : out) sum = sum * 31 + static_cast<std::uint64_t>(a);
  std::printf("%.4f s, checksum %llu\n", took.count(), static_cast<unsigned long long>(sum));
  if (argc > 3) {
    std::ifstream answers(argv[3]);
    for (std::size_t j = 0; j < q; ++j) {
      std::int64_t want = 0;
      if (!(answers >> want) || want != out[j]) {
        std::fprintf(stderr, "answer %zu differs from %s\n", j, argv[3]);
        return 1;
      }
    }
  }
  return 0;
}
