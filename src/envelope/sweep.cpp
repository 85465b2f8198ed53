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

sweep::sweep(const tree& tr, sweep_options options)
    : tr_(&tr), options_(options), cur_(tr.t().size()), at_(tr.t().size()) {
  // Every cursor starts on entry 0. A node without lines never moves: its
  // cursor holds the line 0 * x + INT64_MAX, none<V> of the 64-bit walk (the
  // 128-bit walk does not ask such a node's cursor).
  for (std::size_t v = 1; v < cur_.size(); ++v) {
    const hull_view hull = tr.t()[v].hull;
    if (hull.empty()) {
      cur_[v] = {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
                 {0, std::numeric_limits<std::int64_t>::max()}};
      continue;
    }
    cur_[v] = {hull[0].first, hull.next_bound(0), tr.line()[static_cast<std::size_t>(hull[0].second)]};
  }
}

void sweep::reserve(std::size_t batch) {
  keys_.reserve(batch);
  scratch_.reserve(batch);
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
  descending_ = options_.alternate && !descending_;
  const bool narrow = detail::exact_in_64(tr, lo->x, hi->x);
  if (descending_) {
    if (narrow) {
      walk<std::int64_t>(keys_.crbegin(), keys_.crend(), q, out);
    } else {
      walk<detail::i128>(keys_.crbegin(), keys_.crend(), q, out);
    }
  } else if (narrow) {
    walk<std::int64_t>(keys_.cbegin(), keys_.cend(), q, out);
  } else {
    walk<detail::i128>(keys_.cbegin(), keys_.cend(), q, out);
  }
}

// Answers the queries in the order of the keys, comparing values as V.
template <class V, class It>
void sweep::walk(It k, It end, std::span<const query> q, std::span<std::int64_t> out) {
  const tree& tr = *tr_;
  const std::span<const abc> line = tr.line();
  const std::span<const node> t = tr.t();
  // The queries are read out of order; fetching them a few keys ahead hides
  // the cache misses (the `sweep_tricks` benchmark, prefetch 0 against 16).
  const std::size_t ahead = options_.prefetch;
  It pre = k;
  for (std::size_t j = 0; j < ahead && pre != end; ++j, ++pre) __builtin_prefetch(&q[*pre & 0xffffffffu]);
  for (; k != end; ++k) {
    if (ahead != 0 && pre != end) {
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
    const V best = detail::range_min<V>(tr, qi.a, qi.b, x, [&](std::size_t v) {
      if constexpr (sizeof(V) > sizeof(std::int64_t)) {
        if (t[v].hull.empty()) return detail::none<V>;
      }
      cursor& c = cur_[v];
      if (x > c.bound || x <= c.next) [[unlikely]] {
        const hull_view hull = t[v].hull;
        const std::size_t e = hull.seek(at_[v], x);
        c = {hull[e].first, hull.next_bound(e), line[static_cast<std::size_t>(hull[e].second)]};
        at_[v] = static_cast<std::uint32_t>(e);
      }
      return detail::value<V>(c.f, x);
    });
    if constexpr (sizeof(V) > sizeof(std::int64_t)) {
      out[i] = detail::reduce(best);
    } else {
      out[i] = best;
    }
  }
}

parallel_sweep::parallel_sweep(const tree& tr, unsigned threads, std::size_t batch) {
  sweeps_.reserve(std::max(threads, 1u));
  for (unsigned i = 0; i < std::max(threads, 1u); ++i) {
    sweeps_.emplace_back(tr).reserve(batch / std::max(threads, 1u) + 1);
  }
}

void parallel_sweep::answer(std::span<const query> q, std::span<std::int64_t> out) {
  assert(out.size() == q.size());
  const std::size_t runs = sweeps_.size();
  const auto at = [&](std::size_t r) { return q.size() * r / runs; };  // first query of run r
#pragma omp parallel for num_threads(runs) if (runs > 1) schedule(static)
  for (std::size_t r = 0; r < runs; ++r) {
    sweeps_[r].answer(q.subspan(at(r), at(r + 1) - at(r)), out.subspan(at(r), at(r + 1) - at(r)));
  }
}

}  // namespace velmor
