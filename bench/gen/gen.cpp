// velmor-gen: writes a deterministic velmor.in to standard output.
//
//   velmor-gen WORKLOAD N Q SEED
//
// WORKLOAD is one of random, envelope, short, whole, equal.  The same
// arguments always give the same bytes: the generator is std::mt19937_64
// seeded with SEED, and ranges are drawn with our own rejection mapping
// rather than the standard distributions, whose output is not portable.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

namespace {

using u64 = std::uint64_t;
using i64 = std::int64_t;

std::mt19937_64 rng;

// Uniform integer in [lo, hi], unbiased: draws at or above the largest
// multiple of the span are thrown away.
i64 uniform(i64 lo, i64 hi) {
  const u64 span = static_cast<u64>(hi) - static_cast<u64>(lo) + 1;
  if (span == 0) return static_cast<i64>(rng());  // the whole 64-bit range
  // A multiple of span, at least span, and within span of 2^64.
  const u64 limit = UINT64_MAX - UINT64_MAX % span;
  u64 x;
  do {
    x = rng();
  } while (x >= limit);
  return static_cast<i64>(static_cast<u64>(lo) + x % span);
}

struct Out {
  std::vector<char> buf;
  std::size_t len = 0;

  explicit Out(std::size_t cap) : buf(cap) {}

  void num(i64 v, char after) {
    auto res = std::to_chars(buf.data() + len, buf.data() + buf.size(), v);
    len = static_cast<std::size_t>(res.ptr - buf.data());
    buf[len++] = after;
  }
};

enum class Workload { random, envelope, shortq, whole, equal };

bool parse_workload(std::string_view s, Workload& w) {
  if (s == "random")
    w = Workload::random;
  else if (s == "envelope")
    w = Workload::envelope;
  else if (s == "short")
    w = Workload::shortq;
  else if (s == "whole")
    w = Workload::whole;
  else if (s == "equal")
    w = Workload::equal;
  else
    return false;
  return true;
}

template <class T>
bool parse_num(const char* s, T& v) {
  const char* end = s + std::strlen(s);
  auto res = std::from_chars(s, end, v);
  return res.ec == std::errc() && res.ptr == end;
}

int usage() {
  std::fputs(
      "usage: velmor-gen WORKLOAD N Q SEED\n"
      "  WORKLOAD  random | envelope | short | whole | equal\n"
      "  N         number of lines, 1 .. 2147483647\n"
      "  Q         number of queries, 0 .. 2147483647\n"
      "  SEED      unsigned 64-bit seed\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return usage();
  Workload w;
  i64 n = 0, q = 0;
  u64 seed = 0;
  if (!parse_workload(argv[1], w) || !parse_num(argv[2], n) || !parse_num(argv[3], q) || !parse_num(argv[4], seed) ||
      n < 1 || n > INT32_MAX || q < 0 || q > INT32_MAX)
    return usage();

  rng.seed(seed);
  constexpr i64 span = 1000000000;  // values drawn in [-1e9, 1e9]
  constexpr i64 kmax = 1000000;

  // Worst case per line: two 20-character numbers and two separators;
  // per query: three 11-character numbers and three separators.
  Out out(static_cast<std::size_t>(n) * 42 + static_cast<std::size_t>(q) * 36 + 32);

  out.num(n, '\n');
  for (i64 i = 0; i < n; i++) {
    i64 intercept, slope;
    switch (w) {
      case Workload::envelope:
        // i^2 - 2ix = (i - x)^2 - x^2: every line is the minimum at x = i.
        intercept = i * i;
        slope = -2 * i;
        break;
      case Workload::equal:
        intercept = uniform(-span, span);
        slope = 7;
        break;
      default:
        intercept = uniform(-span, span);
        slope = uniform(-span, span);
        break;
    }
    out.num(intercept, ' ');
    out.num(slope, '\n');
  }

  out.num(q, '\n');
  for (i64 j = 0; j < q; j++) {
    i64 l, r, k;
    switch (w) {
      case Workload::shortq:
        l = uniform(1, n);
        r = l + uniform(0, 15);
        if (r > n) r = n;
        k = uniform(1, kmax);
        break;
      case Workload::whole:
        l = 1;
        r = n;
        k = uniform(1, kmax);
        break;
      case Workload::envelope:
        l = uniform(1, n);
        r = uniform(l, n);
        k = uniform(1, n);
        break;
      default:
        l = uniform(1, n);
        r = uniform(l, n);
        k = uniform(1, kmax);
        break;
    }
    out.num(l, ' ');
    out.num(r, ' ');
    out.num(k, '\n');
  }

  return std::fwrite(out.buf.data(), 1, out.len, stdout) == out.len && std::fflush(stdout) == 0 ? 0 : 1;
}
