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

sweep::sweep(const tree& tr) : tr_(&tr), cur_(tr.t.size()) {}

// Every cursor back to its hull's last entry, to be moved forward on first use.
void sweep::rewind() {
  for (std::size_t v = 1; v < cur_.size(); ++v) {
    const std::size_t size = tr_->t[v].hull.size();
    cur_[v].pos = size == 0 ? 0 : static_cast<std::uint32_t>(size - 1);
    cur_[v].bound = std::numeric_limits<std::int64_t>::min();
  }
}

// items_ = the queries with their index, sorted by x. Least significant digit
// first; the digits above the spread of x need no pass. The queries travel
// with their keys, so that the sweep then reads them in order.
void sweep::sort_by_x(std::span<const query> q, std::int64_t base, std::uint64_t spread) {
  items_.resize(q.size());
  scratch_.resize(q.size());
  for (std::size_t i = 0; i < q.size(); ++i) {
    items_[i] = {(static_cast<std::uint64_t>(q[i].x) - static_cast<std::uint64_t>(base)) << 32 | i, q[i].a, q[i].b};
  }
  constexpr unsigned digit = 11;
  constexpr std::size_t radix = std::size_t{1} << digit;
  for (unsigned shift = 32; shift < 64 && (spread >> (shift - 32)) != 0; shift += digit) {
    std::array<std::size_t, radix> count{};
    for (const item& it : items_) ++count[(it.key >> shift) & (radix - 1)];
    std::size_t sum = 0;
    for (std::size_t& c : count) sum += std::exchange(c, sum);
    for (const item& it : items_) scratch_[count[(it.key >> shift) & (radix - 1)]++] = it;
    items_.swap(scratch_);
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
  const std::uint64_t spread = static_cast<std::uint64_t>(hi->x) - static_cast<std::uint64_t>(lo->x);
  if (spread >= (std::uint64_t{1} << 32)) {
    // x spread wider than the keys hold: answer one by one.
    for (std::size_t i = 0; i < q.size(); ++i) out[i] = get(tr, q[i].a, q[i].b, q[i].x);
    return;
  }
  sort_by_x(q, lo->x, spread);
  rewind();
  walk(lo->x, out);
}

// Answers the sorted queries, x = base + the key's upper half.
void sweep::walk(std::int64_t base, std::span<std::int64_t> out) {
  const tree& tr = *tr_;
  const std::span<const node> t(tr.t);
  const std::span<const abc> line(tr.line);
  for (const item& it : items_) {
    const std::size_t i = it.key & 0xffffffffu;
    if (it.a >= it.b) {
      out[i] = INF;
      continue;
    }
    const auto x = static_cast<std::int64_t>(static_cast<std::uint64_t>(base) + (it.key >> 32));
    out[i] = detail::range_min(tr, it.a, it.b, x, [&](std::size_t v) {
      cursor& c = cur_[v];
      if (x > c.bound) [[unlikely]] {
        // Move forward to the last entry whose boundary is >= x; entry 0 (INF) always is.
        const std::span<const entry> hull = t[v].hull;
        std::uint32_t pos = c.pos;
        while (hull[pos].first < x) --pos;
        c.pos = pos;
        c.bound = hull[pos].first;
        c.f = line[static_cast<std::size_t>(hull[pos].second)];
      }
      return value(c.f, x);
    });
  }
}

}  // namespace velmor
