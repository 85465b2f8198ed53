#include "envelope/sweep.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>

#include "envelope/range.hpp"

namespace velmor {

sweep::sweep(const tree& tr) : tr_(&tr), cur_(tr.t.size()), at_(tr.t.size()) {
  // Every cursor starts on entry 0. A node without lines answers `none` for
  // every x and never moves.
  for (std::size_t v = 1; v < cur_.size(); ++v) {
    const std::span<const entry> hull = tr.t[v].hull;
    if (hull.empty()) {
      cur_[v] = {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
                 {0, std::numeric_limits<std::int64_t>::max()}};
      continue;
    }
    const entry* e = hull.data();
    cur_[v] = {e->first, (e + 1)->first, tr.line[static_cast<std::size_t>(e->second)]};
    at_[v] = e;
  }
}

// keys_ = the queries' indices, sorted by x. Least significant digit first;
// the digits above the spread of x need no pass.
void sweep::sort_by_x(std::span<const query> q, std::int64_t base, std::uint64_t spread) {
  keys_.resize(q.size());
  scratch_.resize(q.size());
  constexpr unsigned digit = 11;
  constexpr std::size_t radix = std::size_t{1} << digit;
  unsigned passes = 0;
  while (passes < 3 && (spread >> (digit * passes)) != 0) ++passes;
  // The keys, and the counts of every pass's digits in the same sweep.
  std::array<std::array<std::size_t, radix>, 3> count{};
  for (std::size_t i = 0; i < q.size(); ++i) {
    const std::uint64_t d = static_cast<std::uint64_t>(q[i].x) - static_cast<std::uint64_t>(base);
    keys_[i] = d << 32 | i;
    for (unsigned p = 0; p < passes; ++p) ++count[p][(d >> (digit * p)) & (radix - 1)];
  }
  for (unsigned p = 0; p < passes; ++p) {
    std::size_t sum = 0;
    for (std::size_t& c : count[p]) sum += std::exchange(c, sum);
    const unsigned shift = 32 + digit * p;
    for (const std::uint64_t k : keys_) scratch_[count[p][(k >> shift) & (radix - 1)]++] = k;
    keys_.swap(scratch_);
  }
}

void sweep::answer(std::span<const query> q, std::span<std::int64_t> out) {
  assert(out.size() == q.size());
  assert(q.size() < (std::size_t{1} << 32));
  const tree& tr = *tr_;
  if (tr.size() == 0) {
    std::fill(out.begin(), out.end(), INF);
    return;
  }
  if (q.empty()) return;
  const auto [lo, hi] = std::minmax_element(q.begin(), q.end(), [](const query& u, const query& w) { return u.x < w.x; });
  assert(-INF < lo->x && hi->x <= INF);
  const std::uint64_t spread = static_cast<std::uint64_t>(hi->x) - static_cast<std::uint64_t>(lo->x);
  if (spread >= (std::uint64_t{1} << 32)) {
    // x spread wider than the keys hold: answer one by one.
    for (std::size_t i = 0; i < q.size(); ++i) out[i] = get(tr, q[i].a, q[i].b, q[i].x);
    return;
  }
  sort_by_x(q, lo->x, spread);
  descending_ = !descending_;
  if (descending_) {
    walk(keys_.crbegin(), keys_.crend(), q, out);
  } else {
    walk(keys_.cbegin(), keys_.cend(), q, out);
  }
}

// Answers the queries in the order of the keys.
template <class It>
void sweep::walk(It k, It end, std::span<const query> q, std::span<std::int64_t> out) {
  const tree& tr = *tr_;
  const std::span<const abc> line(tr.line);
  // The queries are read out of order; measured, fetching them a few keys
  // ahead hides the cache misses.
  constexpr std::size_t ahead = 16;
  It pre = k;
  for (std::size_t j = 0; j < ahead && pre != end; ++j, ++pre) __builtin_prefetch(&q[*pre & 0xffffffffu]);
  for (; k != end; ++k) {
    if (pre != end) {
      __builtin_prefetch(&q[*pre & 0xffffffffu]);
      ++pre;
    }
    const std::size_t i = *k & 0xffffffffu;
    const query& qi = q[i];
    if (qi.a >= qi.b) {
      out[i] = INF;
      continue;
    }
    const std::int64_t x = qi.x;
    out[i] = detail::range_min(tr, qi.a, qi.b, x, [&](std::size_t v) {
      cursor& c = cur_[v];
      if (x > c.bound || x <= c.next) [[unlikely]] {
        // Move to the last entry whose boundary is >= x: entry 0 (INF) always
        // is, and the INT64_MIN after the last never.
        const entry* e = at_[v];
        while (e->first < x) --e;
        while ((e + 1)->first >= x) ++e;
        c = {e->first, (e + 1)->first, line[static_cast<std::size_t>(e->second)]};
        at_[v] = e;
      }
      return value(c.f, x);
    });
  }
}

}  // namespace velmor
