#include "envelope/order.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace velmor {
namespace {

constexpr unsigned digit = 11;  // the radix sort's digit, in bits
constexpr std::size_t radix = std::size_t{1} << digit;
using digit_counts = std::array<std::size_t, radix>;

// A part of the keys pays for its thread from this many keys on. The
// `sort_threads` benchmark sorted 2^16 keys in 668 us on one thread, 591 on
// two and 532 on eight (in four parts of 2^14): little for the five loops
// that wake the threads; 2^18 keys took 2754, 1787 and 1436 us. On one
// thread, the sort of a batch of 255,658 keys took 3.4 to 4.1 ms of each
// 18 ms batch of -j 8 on 10^6 random lines.
constexpr std::size_t sort_grain = std::size_t{1} << 15;

// Counts the digit at `shift` of each part's keys into count[t], part t of
// the keys split into count.size() parts.
void count_step(std::span<const std::uint64_t> from, unsigned shift, std::span<digit_counts> count,
                const parallel::team& team) {
  team.for_parts(from.size(), count.size(), [&](parallel::items part, std::size_t t) {
    digit_counts& mine = count[t];
    for (std::size_t i = part.from; i < part.to; ++i) ++mine[(from[i] >> shift) & (radix - 1)];
  });
}

// Moves each part's keys from `from` to where at[t] says their digit at
// `shift` goes next, in order.
void move_step(std::span<const std::uint64_t> from, std::span<std::uint64_t> to, unsigned shift,
               std::span<digit_counts> at, const parallel::team& team) {
  team.for_parts(from.size(), at.size(), [&](parallel::items part, std::size_t t) {
    digit_counts& next = at[t];
    for (std::size_t i = part.from; i < part.to; ++i) to[next[(from[i] >> shift) & (radix - 1)]++] = from[i];
  });
}

// One pass of the radix sort, on the digit at `shift`, from `from` into `to`.
// count[t] holds part t's counts of the digit, or is filled by this pass when
// not `counted`. A key goes after those of the parts before it with the same
// digit, so the order is the same for any number of parts.
void radix_pass(std::span<const std::uint64_t> from, std::span<std::uint64_t> to, unsigned shift,
                std::span<digit_counts> count, bool counted, const parallel::team& team) {
  assert(from.size() == to.size() && !count.empty());
  if (!counted) count_step(from, shift, count, team);
  // Each part's counts become where its first key of each digit goes.
  std::size_t sum = 0;
  for (std::size_t c = 0; c < radix; ++c) {
    for (digit_counts& part : count) sum += std::exchange(part[c], sum);
  }
  assert(sum == from.size());
  move_step(from, to, shift, count, team);
}

// The keys d(q[i]) << 32 | i of the queries, d below 2^32, part t of them
// split into parts, each part's digits of the first `fused` passes counted
// into count[p][t].
template <class Digits>
void key_step(std::span<const query> q, Digits d_of, unsigned fused, std::span<std::uint64_t> keys,
              std::array<std::vector<digit_counts>, 3>& count, std::size_t parts, const parallel::team& team) {
  assert(keys.size() == q.size() && fused <= count.size());
  team.for_parts(q.size(), parts, [&](parallel::items part, std::size_t t) {
    for (std::size_t i = part.from; i < part.to; ++i) {
      const std::uint64_t d = d_of(q[i]);
      keys[i] = d << 32 | i;
      for (unsigned p = 0; p < fused; ++p) ++count[p][t][(d >> (digit * p)) & (radix - 1)];
    }
  });
}

// Sorts keys of d(q[i]) < 2^(11 passes) into order.keys, on the team.
template <class Digits>
void sort_keys(std::span<const query> q, Digits d_of, unsigned passes, batch_order& order, const parallel::team& team) {
  const std::size_t n = q.size();
  std::vector<std::uint64_t>& keys = order.keys;
  keys.resize(n);
  order.scratch.resize(n);
  // One part a thread, each counting its own digits: one part counts every
  // pass's digits in the loop that makes the keys, several only the first
  // pass's.
  const std::size_t parts = parallel::parts_for(n, sort_grain, team.size());
  const unsigned fused = parts == 1 ? passes : std::min(passes, 1u);
  std::array<std::vector<digit_counts>, 3> count;
  for (std::vector<digit_counts>& c : count) c.assign(parts, digit_counts{});
  key_step(q, d_of, fused, keys, count, parts, team);
  for (unsigned p = 0; p < passes; ++p) {
    radix_pass(keys, order.scratch, 32 + digit * p, count[p], p < fused, team);
    keys.swap(order.scratch);
  }
}

}  // namespace

bool order_by_x(std::span<const query> q, batch_order& order, const parallel::team& team, bool sort) {
  assert(q.size() < (std::size_t{1} << 32));
  if (q.empty()) return false;
  const auto [lo, hi] =
      std::minmax_element(q.begin(), q.end(), [](const query& u, const query& w) { return u.x < w.x; });
  const std::uint64_t spread = static_cast<std::uint64_t>(hi->x) - static_cast<std::uint64_t>(lo->x);
  if (spread >= (std::uint64_t{1} << 32)) return false;
  order.lo = lo->x;
  order.hi = hi->x;
  if (!sort) return true;
  const std::int64_t base = lo->x;
  unsigned passes = 0;
  while (passes < 3 && (spread >> (digit * passes)) != 0) ++passes;
  sort_keys(
      q, [base](const query& u) { return static_cast<std::uint64_t>(u.x) - static_cast<std::uint64_t>(base); }, passes,
      order, team);
  return true;
}

void order_by_line(std::span<const query> q, bool by_last, unsigned shift, batch_order& order,
                   const parallel::team& team) {
  assert(q.size() < (std::size_t{1} << 32));
  sort_keys(
      q,
      [by_last, shift](const query& u) {
        if (u.a >= u.b) return std::uint64_t{0};
        const std::uint64_t bucket = (by_last ? u.b - 1 : u.a) >> shift;
        assert(bucket < line_buckets);
        return bucket;
      },
      line_passes, order, team);
}

}  // namespace velmor
