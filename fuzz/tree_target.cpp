// The envelope tree against trying every line. The bytes choose up to 300
// lines over the whole 64-bit range (small values for ties, values near the
// limits, any magnitude in between) and up to 100 queries at x within the
// tree's domain, -10^18 < x <= 10^18. For every fan-out the build offers and
// every block size 0 … 4 the tree is built, and `get` and the sweep (two
// batches on the same cursors) must give the exact minimum, which this target
// finds by trying every line in 128 bits and reduces to 64 bits in two's
// complement; `get_which` and the sweep asked which line must give the line
// too, the smallest number among the lines of that exact minimum.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "envelope/envelope.hpp"
#include "envelope/sweep.hpp"

namespace {

__extension__ using i128 = __int128;

using velmor::abc;
using velmor::INF;

std::int64_t any_value(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return in.ConsumeIntegralInRange<std::int64_t>(-4, 4);
    case 1:
      return in.ConsumeIntegral<std::int64_t>() >> in.ConsumeIntegralInRange<int>(0, 63);
    case 2: {
      const std::int64_t d = in.ConsumeIntegralInRange<std::int64_t>(0, 3);
      return in.ConsumeBool() ? std::numeric_limits<std::int64_t>::max() - d
                              : std::numeric_limits<std::int64_t>::min() + d;
    }
    default:
      return in.ConsumeIntegral<std::int64_t>();
  }
}

std::int64_t any_x(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
      return in.ConsumeIntegralInRange<std::int64_t>(-8, 8);
    case 1:
      return in.ConsumeIntegralInRange<std::int64_t>(-INF + 1, INF) >> in.ConsumeIntegralInRange<int>(0, 62);
    default: {
      const std::int64_t d = in.ConsumeIntegralInRange<std::int64_t>(0, 3);
      return in.ConsumeBool() ? INF - d : -INF + 1 + d;
    }
  }
}

// The exact minimum over [a, b) at x, reduced to 64 bits, and the first line
// that gives it; INF and -1 for no lines.
velmor::which_min brute(const std::vector<abc>& line, std::size_t a, std::size_t b, std::int64_t x) {
  if (a >= b) return {INF, -1};
  i128 best = 0;
  std::size_t at = a;
  for (std::size_t i = a; i < b; ++i) {
    const i128 v = static_cast<i128>(line[i].slope) * x + line[i].intercept;
    if (i == a || v < best) {
      best = v;
      at = i;
    }
  }
  return {static_cast<std::int64_t>(static_cast<std::uint64_t>(best)), static_cast<std::int64_t>(at)};
}

[[noreturn]] void finding(const std::string& path, unsigned bits, unsigned fan, const velmor::query& q,
                          velmor::which_min got, velmor::which_min want) {
  std::fprintf(stderr,
               "finding: %s with block bits %u, fan-out bits %u: [%u, %u) at x = %lld gives %lld (line %lld), the "
               "minimum is %lld (line %lld)\n",
               path.c_str(), bits, fan, q.a, q.b, static_cast<long long>(q.x), static_cast<long long>(got.value),
               static_cast<long long>(got.line), static_cast<long long>(want.value), static_cast<long long>(want.line));
  std::abort();
}

bool same(velmor::which_min p, velmor::which_min q) { return p.value == q.value && p.line == q.line; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<abc> line(in.ConsumeIntegralInRange<std::size_t>(0, 300));
  // A pool of values, so that lines share slopes and intercepts often.
  std::vector<std::int64_t> pool(in.ConsumeIntegralInRange<std::size_t>(1, 8));
  for (std::int64_t& v : pool) v = any_value(in);
  auto pick = [&] {
    return in.ConsumeBool() ? pool[in.ConsumeIntegralInRange<std::size_t>(0, pool.size() - 1)] : any_value(in);
  };
  for (abc& f : line) {
    f.slope = pick();
    f.intercept = pick();
  }
  std::vector<velmor::query> queries(in.ConsumeIntegralInRange<std::size_t>(1, 100));
  const std::int64_t near = any_x(in);  // queries cluster around it, for the sweep's cursors
  for (velmor::query& q : queries) {
    auto a = in.ConsumeIntegralInRange<std::uint32_t>(0, static_cast<std::uint32_t>(line.size()));
    auto b = in.ConsumeIntegralInRange<std::uint32_t>(0, static_cast<std::uint32_t>(line.size()));
    if (a > b) std::swap(a, b);
    q = {a, b,
         in.ConsumeBool()
             ? std::clamp<std::int64_t>(near + in.ConsumeIntegralInRange<std::int64_t>(-16, 16), -INF + 1, INF)
             : any_x(in)};
  }
  std::vector<velmor::which_min> want(queries.size());
  for (std::size_t i = 0; i < queries.size(); ++i) want[i] = brute(line, queries[i].a, queries[i].b, queries[i].x);

  for (unsigned fan = 1; fan <= velmor::max_fan_bits; ++fan) {
    for (unsigned bits = 0; bits <= 4; ++bits) {
      const velmor::tree tr = velmor::build(line, velmor::tree_shape{bits, fan});
      for (std::size_t i = 0; i < queries.size(); ++i) {
        const velmor::query& q = queries[i];
        const std::int64_t got = velmor::get(tr, q.a, q.b, q.x);
        if (got != want[i].value) finding("get", bits, fan, q, {got, want[i].line}, want[i]);
        const velmor::which_min which = velmor::get_which(tr, q.a, q.b, q.x);
        if (!same(which, want[i])) finding("get_which", bits, fan, q, which, want[i]);
      }
      // Every split of the levels between the cursors and the passes by
      // position, from none to all.
      for (unsigned k = 0; k <= tr.levels(); ++k) {
        // The second batch asked which line, on the cursors the first left.
        velmor::sweep sw(tr, {.position_levels = k});
        std::vector<std::int64_t> out(queries.size());
        std::vector<std::int64_t> line_of(queries.size(), -2);
        const std::size_t half = queries.size() / 2;
        sw.answer(std::span(queries).first(half), std::span(out).first(half));
        sw.answer(std::span(queries).subspan(half), std::span(out).subspan(half), std::span(line_of).subspan(half));
        for (std::size_t i = 0; i < queries.size(); ++i) {
          const velmor::which_min got{out[i], i < half ? want[i].line : line_of[i]};
          if (!same(got, want[i]))
            finding("sweep, position levels " + std::to_string(k), bits, fan, queries[i], got, want[i]);
        }
        // Then all of them again, each answer and its line side by side.
        std::vector<velmor::answer_line> pairs(queries.size(), {0, -2});
        sw.answer(queries, pairs);
        for (std::size_t i = 0; i < queries.size(); ++i) {
          const velmor::which_min got{pairs[i].value, pairs[i].line};
          if (!same(got, want[i]))
            finding("sweep into pairs, position levels " + std::to_string(k), bits, fan, queries[i], got, want[i]);
        }
      }
    }
  }
  return 0;
}
