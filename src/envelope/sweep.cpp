#include "envelope/sweep.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <span>
#include <utility>

#include "envelope/range.hpp"

namespace velmor {

sweep::sweep(const tree& tr, sweep_options options)
    : tr_(&tr), options_(options), cur_(options.block_cursors ? tr.t().size() : tr.leaves()), at_(cur_.size()) {
  // Every cursor starts on entry 0. A node without lines never moves: its
  // cursor holds the line 0 * x + INT64_MAX, none<V> of the 64-bit walk (the
  // 128-bit walk does not ask such a node's cursor).
  for (std::size_t v = 1; v < cur_.size(); ++v) {
    const hull_view hull = tr.t()[v].hull;
    if (hull.empty()) {
      cur_[v] = {std::numeric_limits<std::int64_t>::max(),
                 std::numeric_limits<std::int64_t>::min(),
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
namespace {

constexpr unsigned digit = 11;  // the radix sort's digit, in bits
constexpr std::size_t radix = std::size_t{1} << digit;
using digit_counts = std::array<std::size_t, radix>;

// Where part t of n keys split into `parts` begins.
std::size_t part_begin(std::size_t n, std::size_t parts, std::size_t t) { return n * t / parts; }

// One pass of the radix sort, on the digit at `shift`, from `from` into `to`.
// count[t] holds part t's counts of the digit, or is filled here when not
// `counted`. A key goes after those of the parts before it with the same
// digit, so the order is the same for any number of parts.
void radix_pass(std::span<const std::uint64_t> from, std::span<std::uint64_t> to, unsigned shift,
                std::span<digit_counts> count, bool counted) {
  const std::size_t n = from.size();
  const std::size_t parts = count.size();
  if (!counted) {
#pragma omp parallel for num_threads(parts) if (parts > 1) schedule(static)
    for (std::size_t t = 0; t < parts; ++t) {
      for (std::size_t i = part_begin(n, parts, t); i < part_begin(n, parts, t + 1); ++i) {
        ++count[t][(from[i] >> shift) & (radix - 1)];
      }
    }
  }
  std::size_t sum = 0;
  for (std::size_t c = 0; c < radix; ++c) {
    for (digit_counts& part : count) sum += std::exchange(part[c], sum);
  }
#pragma omp parallel for num_threads(parts) if (parts > 1) schedule(static)
  for (std::size_t t = 0; t < parts; ++t) {
    digit_counts& at = count[t];
    for (std::size_t i = part_begin(n, parts, t); i < part_begin(n, parts, t + 1); ++i) {
      to[at[(from[i] >> shift) & (radix - 1)]++] = from[i];
    }
  }
}

}  // namespace

void sweep::sort_by_x(std::span<const query> q, std::int64_t base, std::uint64_t spread, unsigned threads) {
  const std::size_t n = q.size();
  keys_.resize(n);
  scratch_.resize(n);
  unsigned passes = 0;
  while (passes < 3 && (spread >> (digit * passes)) != 0) ++passes;
  // Parts of at least 2^14 keys, one a thread, each counting its own digits.
  // One part counts every pass's digits in the sweep that makes the keys,
  // several only the first pass's.
  const std::size_t parts = std::clamp<std::size_t>(n >> 14, 1, std::max(threads, 1u));
  const unsigned fused = parts == 1 ? passes : std::min(passes, 1u);
  std::array<std::vector<digit_counts>, 3> count;
  for (std::vector<digit_counts>& c : count) c.assign(parts, digit_counts{});
#pragma omp parallel for num_threads(parts) if (parts > 1) schedule(static)
  for (std::size_t t = 0; t < parts; ++t) {
    for (std::size_t i = part_begin(n, parts, t); i < part_begin(n, parts, t + 1); ++i) {
      const std::uint64_t d = static_cast<std::uint64_t>(q[i].x) - static_cast<std::uint64_t>(base);
      keys_[i] = d << 32 | i;
      for (unsigned p = 0; p < fused; ++p) ++count[p][t][(d >> (digit * p)) & (radix - 1)];
    }
  }
  for (unsigned p = 0; p < passes; ++p) {
    radix_pass(keys_, scratch_, 32 + digit * p, count[p], p < fused);
    keys_.swap(scratch_);
  }
}

bool sweep::sort(std::span<const query> q, std::span<std::int64_t> out, bool& narrow, unsigned threads) {
  assert(out.size() == q.size());
  assert(q.size() < (std::size_t{1} << 32));
  const tree& tr = *tr_;
  if (tr.size() == 0) {
    std::fill(out.begin(), out.end(), INF);
    return false;
  }
  if (q.empty()) return false;
  const auto [lo, hi] =
      std::minmax_element(q.begin(), q.end(), [](const query& u, const query& w) { return u.x < w.x; });
  assert(-INF < lo->x && hi->x <= INF);
  const std::uint64_t spread = static_cast<std::uint64_t>(hi->x) - static_cast<std::uint64_t>(lo->x);
  if (spread >= (std::uint64_t{1} << 32)) {
    // x spread wider than the keys hold: answer one by one.
#pragma omp parallel for num_threads(threads) if (threads > 1) schedule(static)
    for (std::size_t i = 0; i < q.size(); ++i) out[i] = get(tr, q[i].a, q[i].b, q[i].x);
    return false;
  }
  sort_by_x(q, lo->x, spread, threads);
  narrow = detail::exact_in_64(tr, lo->x, hi->x);
  return true;
}

void sweep::answer(std::span<const query> q, std::span<std::int64_t> out) {
  bool narrow = false;
  if (!sort(q, out, narrow)) return;
  // Down x after up: the cursors start where the last batch left them, not
  // at the far end (`sweep_tricks`, alternate 1 against 0: 0.74 of the time
  // on the envelope's lines, whose hulls are long; on random lines, whose
  // hulls are short, within 4% either way).
  descending_ = options_.alternate && !descending_;
  if (descending_) {
    walk_as(narrow, keys_.crbegin(), keys_.crend(), q, out);
  } else {
    walk_as(narrow, keys_.cbegin(), keys_.cend(), q, out);
  }
}

template <class It>
void sweep::walk_as(bool narrow, It k, It end, std::span<const query> q, std::span<std::int64_t> out) {
  if (narrow) {
    if (options_.block_cursors) {
      walk<std::int64_t, true>(k, end, q, out);
    } else {
      walk<std::int64_t, false>(k, end, q, out);
    }
  } else if (options_.block_cursors) {
    walk<detail::i128, true>(k, end, q, out);
  } else {
    walk<detail::i128, false>(k, end, q, out);
  }
}

// The smallest value at x among node v's lines, from its cursor (moved to x
// if it must) or, without block cursors, for a block by scanning its lines.
template <class V, bool BlockCursors>
inline V sweep::node_min(std::size_t v, std::int64_t x) {
  const tree& tr = *tr_;
  if constexpr (!BlockCursors) {
    if (v >= cur_.size()) {
      const std::size_t first = (v - tr.leaves()) << tr.block_bits();
      const std::size_t end = std::min(tr.size(), first + (std::size_t{1} << tr.block_bits()));
      return detail::scan<V>(tr.line().data(), first, end, x);
    }
  }
  cursor& c = cur_[v];
  if constexpr (sizeof(V) > sizeof(std::int64_t)) {
    // An empty node's cursor (bound INT64_MAX, which no hull has) holds the
    // line 0 * x + INT64_MAX: none<V> only in 64 bits.
    if (c.bound == std::numeric_limits<std::int64_t>::max()) return detail::none<V>;
  }
  if (x > c.bound || x <= c.next) [[unlikely]] {
    const hull_view hull = tr.t()[v].hull;
    const std::size_t e = hull.seek(at_[v], x);
    c = {hull[e].first, hull.next_bound(e), tr.line()[static_cast<std::size_t>(hull[e].second)]};
    at_[v] = static_cast<std::uint32_t>(e);
  }
  return detail::value<V>(c.f, x);
}

// Answers the queries in the order of the keys, comparing values as V.
template <class V, bool BlockCursors, class It>
void sweep::walk(It k, It end, std::span<const query> q, std::span<std::int64_t> out) {
  // The queries are read out of order; fetching them a few keys ahead hides
  // the cache misses: the `sweep_tricks` benchmark, prefetch 16 against 0,
  // took 0.93 of the time on random lines, 0.92 on the envelope's.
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
    const V best =
        detail::range_min<V>(*tr_, qi.a, qi.b, x, [&](std::size_t v) { return node_min<V, BlockCursors>(v, x); });
    if constexpr (sizeof(V) > sizeof(std::int64_t)) {
      out[i] = detail::reduce(best);
    } else {
      out[i] = best;
    }
  }
}

parallel_sweep::parallel_sweep(const tree& tr, unsigned threads, std::size_t batch) {
  const unsigned runs = std::max(threads, 1u);
  // The cursors' first places are found once and copied: finding them reads
  // every hull, a copy is one pass over memory.
  sweeps_.reserve(runs);
  sweeps_.emplace_back(tr, sweep_options{.block_cursors = runs == 1});
  for (unsigned i = 1; i < runs; ++i) sweeps_.push_back(sweeps_[0]);
  sweeps_[0].reserve(batch);  // the one that sorts
}

void parallel_sweep::answer(std::span<const query> q, std::span<std::int64_t> out) {
  if (sweeps_.size() == 1) {
    sweeps_[0].answer(q, out);
    return;
  }
  if (!prepare(q, out)) return;
  const std::size_t runs = sweeps_.size();
#pragma omp parallel for num_threads(runs) schedule(static)
  for (std::size_t r = 0; r < runs; ++r) walk(r, q, out);
}

bool parallel_sweep::prepare(std::span<const query> q, std::span<std::int64_t> out) {
  descending_ = !descending_;
  return sweeps_[0].sort(q, out, narrow_, static_cast<unsigned>(sweeps_.size()));
}

// Each run is a stretch of the sorted keys, so that its sweep's cursors move
// over one stretch of x, as one sweep's would.
void parallel_sweep::walk(std::size_t r, std::span<const query> q, std::span<std::int64_t> out) {
  const std::vector<std::uint64_t>& keys = sweeps_[0].keys_;
  const std::size_t runs = sweeps_.size();
  const auto at = [&](std::size_t i) { return keys.begin() + static_cast<std::ptrdiff_t>(keys.size() * i / runs); };
  if (descending_) {
    sweeps_[r].walk_as(narrow_, std::make_reverse_iterator(at(r + 1)), std::make_reverse_iterator(at(r)), q, out);
  } else {
    sweeps_[r].walk_as(narrow_, at(r), at(r + 1), q, out);
  }
}

}  // namespace velmor
