// The walk that both query paths share: a range of lines split into whole
// blocks, taken from the tree, and the lines of the at most two blocks at its
// ends that it covers only in part, scanned one by one. Values are compared in
// a type V: 64-bit where the tree says that is exact for x, 128-bit elsewhere.
// The walks below combine results of a type V that is a value or, for a walk
// asked which line, a with_line of one: the same code, its plain instances
// untouched by the lines.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>

#include "envelope/envelope.hpp"
#include "envelope/with_line.hpp"

namespace velmor::detail {

using i128 = wide;
__extension__ using u128 = unsigned __int128;

// A line's value at x. In 64 bits it wraps on overflow, exact whenever the
// true value fits; in 128 bits it is always exact (|slope * x| < 2^123).
template <class V>
[[nodiscard]] constexpr V value(abc f, std::int64_t x) noexcept {
  if constexpr (sizeof(V) == sizeof(std::int64_t)) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(f.slope) * static_cast<std::uint64_t>(x) +
                                     static_cast<std::uint64_t>(f.intercept));
  } else {
    return static_cast<i128>(f.slope) * x + f.intercept;
  }
}

// v if take, else keep: picked by masks, not by a branch, since on random
// lines which of them is the smaller is a coin toss (g++ made the
// conditional operator a branch there: the `which_pairs` benchmark, random
// lines, one thread, took 1.37 times the plain walk's time with it).
template <class T>
[[nodiscard, gnu::always_inline]] constexpr T pick(bool take, T v, T keep) noexcept {
  const auto mask = static_cast<T>(std::int64_t{0} - static_cast<std::int64_t>(take));  // all ones when take
  return keep ^ ((keep ^ v) & mask);
}

// A pair of a 64-bit value and its line as one 128-bit number, the value its
// high half and the line its low (lines are never negative where pairs are
// compared; no_line is the largest): these numbers are ordered as the pairs
// are, by value then line, and the smaller of two is a comparison of 128 bits
// and two conditional moves, where the picks below take a compare of each
// half and masks. The `which_pairs` benchmark, one thread, 10^6 lines and
// 10^7 queries, 15 pairs (median of the ratios to the plain walk): 1.229
// with the picks, 1.113 with these on random lines; 1.185 and 1.096 on the
// envelope's.
[[nodiscard, gnu::always_inline]] constexpr i128 key_of(const with_line<std::int64_t>& p) noexcept {
  return static_cast<i128>(static_cast<u128>(static_cast<std::uint64_t>(p.value)) << 64 |
                           static_cast<std::uint64_t>(p.line));
}
[[nodiscard, gnu::always_inline]] constexpr with_line<std::int64_t> pair_of(i128 key) noexcept {
  const auto bits = static_cast<u128>(key);
  return {static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 64)),
          static_cast<std::int64_t>(static_cast<std::uint64_t>(bits))};
}

// The first of p and q: std::min for values; for values with lines, the
// first in the order (value, line), picked without a branch.
template <class R>
[[nodiscard, gnu::always_inline]] constexpr R least(const R& p, const R& q) noexcept {
  return std::min(p, q);
}
template <class V>
[[nodiscard, gnu::always_inline]] constexpr with_line<V> least(const with_line<V>& p, const with_line<V>& q) noexcept {
  if constexpr (sizeof(V) == sizeof(std::int64_t)) {
    return pair_of(std::min(key_of(p), key_of(q)));
  } else {
    const bool take = (q.value < p.value) | ((q.value == p.value) & (q.line < p.line));
    return {pick(take, q.value, p.value), pick(take, q.line, p.line)};
  }
}

// Greater than every value: the minimum over no lines (velmor::none in 128
// bits); with a line, no_line.
template <class V>
inline constexpr V none = sizeof(V) == sizeof(std::int64_t) ? static_cast<V>(std::numeric_limits<std::int64_t>::max())
                                                            : static_cast<V>(velmor::none);
template <class V>
inline constexpr with_line<V> none<with_line<V>> = {none<V>, no_line};

// x where its value is below best's (OrEqual: or equal), else best: both
// halves by conditional moves behind one comparison. Written with the
// conditional operator, g++ made the line's choice a branch, a coin toss on
// random lines: velmor-library-bench's batch argmin on `velmor-gen random
// 1000000 10000000 1`, one thread, took 1.38 times minimum's time so
// (median of 11 interleaved pairs), against 1.07 with these moves.
template <bool OrEqual>
[[nodiscard, gnu::always_inline]] constexpr with_line<std::int64_t> take_smaller(
    const with_line<std::int64_t>& best, const with_line<std::int64_t>& x) noexcept {
#if defined(__x86_64__)
  if (!std::is_constant_evaluated()) {
    std::int64_t value = best.value;
    std::int64_t line = best.line;
    if constexpr (OrEqual) {
      asm("cmpq %[v], %[xv]\n\tcmovleq %[xv], %[v]\n\tcmovleq %[xl], %[l]"
          : [v] "+r"(value), [l] "+r"(line)
          : [xv] "r"(x.value), [xl] "r"(x.line)
          : "cc");
    } else {
      asm("cmpq %[v], %[xv]\n\tcmovlq %[xv], %[v]\n\tcmovlq %[xl], %[l]"
          : [v] "+r"(value), [l] "+r"(line)
          : [xv] "r"(x.value), [xl] "r"(x.line)
          : "cc");
    }
    return {value, line};
  }
#endif
  const bool take = OrEqual ? x.value <= best.value : x.value < best.value;
  return take ? x : best;
}

// Two results combined where their lines lie in a known order: x's lines all
// after best's (with_later) or all before (with_earlier). A tie of values
// goes to the earlier lines, the smaller numbers; the minimum over no lines
// (no_line) loses every tie, its value (INT64_MAX in 64 bits) being that of a
// line too. With 64-bit values, by the values alone (take_smaller), which
// gives that minimum a tie in one case each, and then by least's order
// (key_of) where the result is over no lines; with 128-bit ones no number is
// compared. For plain values both are std::min(best, x).
template <class R>
[[nodiscard, gnu::always_inline]] constexpr R with_later(const R& best, const R& x) noexcept {
  if constexpr (is_with_line<R> && sizeof(value_t<R>) == sizeof(std::int64_t)) {
    const R r = take_smaller<false>(best, x);
    if (r.line == no_line) [[unlikely]] {
      return least(best, x);
    }
    return r;
  } else if constexpr (is_with_line<R>) {
    const bool take = (x.value < best.value) | (best.line == no_line);
    return {pick(take, x.value, best.value), pick(take, x.line, best.line)};
  } else {
    return std::min(best, x);
  }
}
template <class R>
[[nodiscard, gnu::always_inline]] constexpr R with_earlier(const R& best, const R& x) noexcept {
  if constexpr (is_with_line<R> && sizeof(value_t<R>) == sizeof(std::int64_t)) {
    const R r = take_smaller<true>(best, x);
    if (r.line == no_line) [[unlikely]] {
      return least(best, x);
    }
    return r;
  } else if constexpr (is_with_line<R>) {
    const bool take = (x.value <= best.value) & (x.line != no_line);
    return {pick(take, x.value, best.value), pick(take, x.line, best.line)};
  } else {
    return std::min(best, x);
  }
}

// The same within a run of nodes visited in the order of their lines
// (ending_at's left to right, starting_at's with lines right to left), with
// 64-bit values by take_smaller alone. Its one wrong case, the minimum over
// no lines kept or taken over a line of value INT64_MAX, needs that minimum
// where the line is not: best for run_later, x for run_earlier. The nodes
// without lines lie past the last line, after every node with lines: right
// to left they come first, so run_earlier is never wrong; left to right
// they come last, so run_later is wrong only at the run's start, which
// leaves the run with no line (ending_at looks at that). Callgrind of
// velmor-library-bench's batch argmin on `velmor-gen random 1000000 1000000
// 1`: the passes by position took 1,009 million instructions with key_of's
// comparison for every node and join, 904 million with these, with_later's
// and with_earlier's above and search_min's mark (the plain passes 820).
template <class R>
[[nodiscard, gnu::always_inline]] constexpr R run_later(const R& best, const R& x) noexcept {
  if constexpr (is_with_line<R> && sizeof(value_t<R>) == sizeof(std::int64_t)) {
    return take_smaller<false>(best, x);
  } else {
    return with_later(best, x);
  }
}
template <class R>
[[nodiscard, gnu::always_inline]] constexpr R run_earlier(const R& best, const R& x) noexcept {
  if constexpr (is_with_line<R> && sizeof(value_t<R>) == sizeof(std::int64_t)) {
    return take_smaller<true>(best, x);
  } else {
    return with_earlier(best, x);
  }
}

// Whether 64-bit values are exact at every x of [lo, hi]. Requires lo, hi > -INF.
[[nodiscard]] inline bool exact_in_64(const tree& tr, std::int64_t lo, std::int64_t hi) noexcept {
  return std::max(-lo, hi) <= tr.exact_x();
}

// The smallest value at x among lines [a, b), or none<R> when a >= b; with a
// line (R a with_line), the first line of that value.
template <class R>
[[nodiscard]] R scan(const abc* line, std::size_t a, std::size_t b, std::int64_t x) noexcept {
  if constexpr (is_with_line<R>) {
    using V = value_t<R>;
    if (a >= b) return none<R>;
    R best{value<V>(line[a], x), static_cast<std::int64_t>(a)};
    if constexpr (sizeof(V) == sizeof(std::int64_t)) {
      // Lines in rising order: a tie keeps the first, as the order does, so
      // a line is taken on a smaller value alone; g++ makes the two choices
      // conditional moves, where key_of's comparison took a 128-bit count
      // of lines along (the `which_pairs` benchmark, one thread, 10^6 lines
      // and 10^7 queries, 15 pairs: 1.132 against 1.095 on random lines,
      // 1.098 against 1.079 on the envelope's).
      std::size_t first = a;
      for (std::size_t i = a + 1; i < b; ++i) {
        const V v = value<V>(line[i], x);
        const bool take = v < best.value;
        first = take ? i : first;
        best.value = take ? v : best.value;
      }
      best.line = static_cast<std::int64_t>(first);
      return best;
    }
    for (std::size_t i = a + 1; i < b; ++i) {
      const V v = value<V>(line[i], x);
      const bool take = v < best.value;
      best = {pick(take, v, best.value), pick(take, static_cast<std::int64_t>(i), best.line)};
    }
    return best;
  } else {
    R best = none<R>;
    for (std::size_t i = a; i < b; ++i) best = std::min(best, value<R>(line[i], x));
    return best;
  }
}

// A walk's result for query i written out: its value into out[i], reduced to
// 64 bits unless Out keeps it whole, and with a line (R a with_line) the line
// into line[i]; or, where Out is a with_line itself (pairs kept between
// passes, as wide as R's, or answer_lines, their values reduced), the pair
// into out[i].
template <class R, class Out>
[[gnu::always_inline]] inline void put(const R& result, std::span<Out> out, std::span<std::int64_t> line,
                                       std::size_t i) noexcept {
  using V = value_t<R>;
  if constexpr (is_with_line<Out> && sizeof(V) > sizeof(value_t<Out>)) {
    static_assert(is_with_line<R>);
    out[i] = {reduce(result.value), result.line};  // an answer_line of a walk in 128 bits
  } else if constexpr (is_with_line<Out>) {
    static_assert(std::is_same_v<R, Out>);
    out[i] = result;
  } else {
    V value{};
    if constexpr (is_with_line<R>) {
      value = result.value;
      line[i] = result.line;
    } else {
      value = result;
    }
    if constexpr (sizeof(V) > sizeof(Out)) {
      out[i] = reduce(value);
    } else {
      out[i] = value;
    }
  }
}

// The answer to a query over no lines: INF, and line -1.
template <class R, class Out>
[[gnu::always_inline]] inline void put_empty(std::span<Out> out, std::span<std::int64_t> line, std::size_t i) noexcept {
  if constexpr (is_with_line<Out>) {
    out[i] = {INF, -1};
  } else {
    out[i] = INF;
    if constexpr (is_with_line<R>) line[i] = -1;
  }
}

// f.template operator()<Fan>() with Fan = fan as a constant, fan in
// [1, max_fan_bits]: the walk below with its shifts and digits known.
// Callgrind of the whole program on 10^5 random lines and 10^6 queries at
// fan-out 2: 1,357 million instructions with the fan-out read from the tree,
// 1,302 million with it a constant, 1,039 million with node_min taken by
// value, 965 million with the sweep's node_min inlined, 906 million with
// fan-out 2's nodes found by the arithmetic of its own below.
template <class F>
decltype(auto) with_fan(unsigned fan, F&& f) {
  static_assert(max_fan_bits == 3);
  assert(fan >= 1 && fan <= max_fan_bits);
  switch (fan) {
    case 1:
      return f.template operator()<1>();
    case 2:
      return f.template operator()<2>();
    default:
      return f.template operator()<3>();
  }
}

// Which of a range's whole nodes a walk takes: all of them, only those of
// the levels from k up, or only those of the levels below k on one side of
// the range (the nodes that end where the range's middle starts, or those that
// start there). The three parts of the split walk take each of all's nodes
// exactly once.
enum class part { all, above, left_below, right_below };

// The nodes that end at mid, the digits of d = mid - lo from the lowest up
// (from lo to mid, left to right), each node answered by node_min and
// combined by `combine`; with Below only those below level k.
template <class V, unsigned Fan, bool Below, class NodeMin, class Combine>
[[nodiscard, gnu::always_inline]] inline V ending_at_by(const tree& tr, std::size_t mid, std::size_t d, unsigned k,
                                                        NodeMin node_min, Combine combine) {
  V best = none<V>;
  if constexpr (Fan == 1) {
    // Level h starts at node leaves >> h: node (leaves + p) >> h holds the
    // blocks from p on.
    const std::size_t base = tr.leaves() + mid;
    for (; d != 0; d &= d - 1) {
      const auto h = static_cast<unsigned>(std::countr_zero(d));
      if (Below && h >= k) break;
      const std::size_t v = (base - d) >> h;
      best = combine(best, node_min(v, h, v - (tr.leaves() >> h)));
    }
  } else {
    while (d != 0) {
      const unsigned h = static_cast<unsigned>(std::countr_zero(d)) / Fan;
      if (Below && h >= k) break;
      const unsigned shift = h * Fan;
      const std::size_t count = (d >> shift) & ((std::size_t{1} << Fan) - 1);
      const std::size_t from = (mid - d) >> shift;
      const std::size_t start = tr.level_start(h);
      for (std::size_t i = from; i < from + count; ++i) best = combine(best, node_min(start + i, h, i));
      d -= count << shift;
    }
  }
  return best;
}

// ending_at_by combining by run_later, the nodes left to right; a run that
// so leaves no line may have lost a first line of value INT64_MAX to the
// start, and is walked again by with_later.
template <class V, unsigned Fan, bool Below, class NodeMin>
[[nodiscard, gnu::always_inline]] inline V ending_at(const tree& tr, std::size_t mid, std::size_t d, unsigned k,
                                                     NodeMin node_min) {
  const auto later = [](const V& best, const V& x) { return run_later(best, x); };
  V best = ending_at_by<V, Fan, Below>(tr, mid, d, k, node_min, later);
  if constexpr (is_with_line<V> && sizeof(value_t<V>) == sizeof(std::int64_t)) {
    if (best.line == no_line) [[unlikely]] {
      const auto careful = [](const V& b, const V& x) { return with_later(b, x); };
      best = ending_at_by<V, Fan, Below>(tr, mid, d, k, node_min, careful);
    }
  }
  return best;
}

// The nodes that start at mid, the digits of e = hi - mid from the lowest up
// (from hi back to mid), combined into acc by run_earlier; with Below only
// those below level k. With lines (V a with_line) acc is none<V> and the
// nodes are combined right to left, each before those combined already (the
// caller combines the result after the lines before mid); plain, acc is the
// minimum of the lines before mid.
template <class V, unsigned Fan, bool Below, class NodeMin>
[[nodiscard, gnu::always_inline]] inline V starting_at(const tree& tr, std::size_t mid, std::size_t e, unsigned k,
                                                       NodeMin node_min, V acc) {
  constexpr bool lines = is_with_line<V>;
  if constexpr (Fan == 1) {
    const std::size_t base = tr.leaves() + mid;
    for (; e != 0; e &= e - 1) {
      const auto h = static_cast<unsigned>(std::countr_zero(e));
      if (Below && h >= k) break;
      const std::size_t v = ((base + e) >> h) - 1;
      acc = run_earlier(acc, node_min(v, h, v - (tr.leaves() >> h)));
    }
  } else {
    while (e != 0) {
      const unsigned h = static_cast<unsigned>(std::countr_zero(e)) / Fan;
      if (Below && h >= k) break;
      const unsigned shift = h * Fan;
      const std::size_t count = (e >> shift) & ((std::size_t{1} << Fan) - 1);
      const std::size_t to = (mid + e) >> shift;
      const std::size_t start = tr.level_start(h);
      for (std::size_t j = 0; j < count; ++j) {
        const std::size_t i = lines ? to - 1 - j : to - count + j;
        acc = run_earlier(acc, node_min(start + i, h, i));
      }
      e -= count << shift;
    }
  }
  return acc;
}

// The smallest value at x among the whole blocks [lo, hi), each node
// answered by node_min(v, h, i); of the nodes that part P takes, for P other
// than part::all those of levels from k up (above) or below k (left_below,
// right_below). Requires lo < hi <= tr.leaves().
//
// Below the lowest node that holds [lo, hi), its children meet the range
// in a run of siblings; mid is where the last of them starts. The nodes
// that end at mid are given by the base-B digits of mid - lo, digit h a run
// of that many siblings on level h, and those that start there by the
// digits of hi - mid. Walking the digits that are not 0 takes the nodes a
// walk down from the root would find (save that a range of exactly one
// node's children takes them, not it) without the recursion: the
// `get_walk` benchmark gave 2.3 times the queries a second of the walk down
// from the root on random lines, 1.3 times on the envelope's, at fan-out 2.
// Digits are walked from the lowest up, each node found from the digits at
// and above its own: dropping the digits below level k leaves the nodes from
// k up as they were, and stopping at level k the nodes below it.
// Always inlined, into range_min's one call: as a call of its own it cost 3%
// more instructions (callgrind, 10^5 random lines and 10^6 queries).
template <class V, unsigned Fan, part P = part::all, class NodeMin>
[[nodiscard, gnu::always_inline]] inline V nodes_min(const tree& tr, std::size_t lo, std::size_t hi, NodeMin node_min,
                                                     unsigned k = 0) {
  assert(lo < hi && hi <= tr.leaves());
  const auto bits = static_cast<unsigned>(std::bit_width(lo ^ (hi - 1)));
  const unsigned top = bits == 0 ? 0 : (bits - 1) / Fan * Fan;  // the shift of the top digit lo and hi - 1 differ in
  const std::size_t mid = (hi - 1) >> top << top;
  std::size_t left = P == part::right_below ? 0 : mid - lo;
  std::size_t right = P == part::left_below ? 0 : hi - mid;
  if constexpr (P == part::above) {
    // The digits below level k dropped (every level's digit is below 64 bits).
    const unsigned dropped = k * Fan;
    const std::size_t keep = dropped >= 64 ? 0 : ~std::size_t{0} << dropped;
    left &= keep;
    right &= keep;
  }
  // Below k, the walk stops at level k: the levels from k up are not this
  // part's.
  constexpr bool below = P == part::left_below || P == part::right_below;
  if constexpr (!is_with_line<V>) {
    return starting_at<V, Fan, below>(tr, mid, right, k, node_min,
                                      ending_at<V, Fan, below>(tr, mid, left, k, node_min));
  } else if constexpr (P == part::left_below) {
    return ending_at<V, Fan, below>(tr, mid, left, k, node_min);
  } else if constexpr (P == part::right_below) {
    return starting_at<V, Fan, below>(tr, mid, right, k, node_min, none<V>);
  } else {
    const V before = ending_at<V, Fan, below>(tr, mid, left, k, node_min);
    return with_later(before, starting_at<V, Fan, below>(tr, mid, right, k, node_min, none<V>));
  }
}

// How range_min splits the lines [a, b): the lines [a, left_end) of its first
// block and [right_from, b) of its last, scanned, and the blocks [lo, hi)
// taken whole from the tree (none when lo == hi). Requires a < b <= tr.size().
struct range_split {
  std::size_t left_end;
  std::size_t right_from;
  std::size_t lo;
  std::size_t hi;
};

[[nodiscard]] inline range_split split_range(const tree& tr, std::size_t a, std::size_t b) noexcept {
  assert(a < b && b <= tr.size());
  const unsigned bits = tr.block_bits();
  const std::size_t mask = (std::size_t{1} << bits) - 1;
  const std::size_t first = a >> bits;       // block of the first line
  const std::size_t last = (b - 1) >> bits;  // block of the last line
  range_split s{a, b, first, last + 1};
  if ((a & mask) != 0) {
    s.left_end = std::min(b, (first + 1) << bits);
    if (s.left_end == b) return {b, b, 0, 0};
    ++s.lo;
  }
  if (b == tr.size()) {
    s.hi = tr.leaves();  // the blocks after the last line hold none: nodes there answer none<V>
  } else if ((b & mask) != 0) {
    s.right_from = last << bits;
    --s.hi;
  }
  return s;
}

// The smallest value at x among range_min's nodes of the levels from k up
// (k >= 1): its end blocks are not among them. none<V> when there are none.
template <class V, unsigned Fan, class NodeMin>
[[nodiscard]] V range_min_above(const tree& tr, std::size_t a, std::size_t b, unsigned k, NodeMin node_min) {
  assert(Fan == tr.fan_bits() && k >= 1);
  const range_split s = split_range(tr, a, b);
  return s.lo < s.hi ? nodes_min<V, Fan, part::above>(tr, s.lo, s.hi, node_min, k) : none<V>;
}

// The smallest value at x among range_min's lines on one side of the range
// below level k: the end block's lines scanned and the nodes below k on the
// left (Left) or the right. Left and right, with range_min_above, take
// every line of range_min once.
template <class V, unsigned Fan, bool Left, class NodeMin>
[[nodiscard]] V range_side_min(const tree& tr, std::size_t a, std::size_t b, std::int64_t x, unsigned k,
                               NodeMin node_min) {
  assert(Fan == tr.fan_bits());
  const range_split s = split_range(tr, a, b);
  V best = Left ? scan<V>(tr.line().data(), a, s.left_end, x) : scan<V>(tr.line().data(), s.right_from, b, x);
  if (s.lo < s.hi) {
    // The nodes lie after the first block's lines and before the last's.
    const V nodes = nodes_min < V, Fan, Left ? part::left_below : part::right_below > (tr, s.lo, s.hi, node_min, k);
    if constexpr (Left) {
      best = with_later(best, nodes);
    } else {
      best = with_earlier(best, nodes);
    }
  }
  return best;
}

// The smallest value at x among the lines [a, b), each whole node answered by
// node_min(v, h, i) for node v, the i-th of level h; none<V> for a node
// without lines. Requires a < b <= tr.size() and Fan = tr.fan_bits().
// node_min is taken by value: a copy of its own, which the cursors' stores
// cannot touch, keeps what it holds in registers.
template <class V, unsigned Fan, class NodeMin>
[[nodiscard]] V range_min(const tree& tr, std::size_t a, std::size_t b, std::int64_t x, NodeMin node_min) {
  assert(a < b && b <= tr.size() && Fan == tr.fan_bits());
  const unsigned bits = tr.block_bits();
  const std::size_t mask = (std::size_t{1} << bits) - 1;
  const std::size_t first = a >> bits;       // block of the first line
  const std::size_t last = (b - 1) >> bits;  // block of the last line
  const abc* line = tr.line().data();
  // The blocks [lo, hi) are taken whole from the tree, the lines of an end
  // block that the range covers only in part one by one.
  std::size_t lo = first;
  std::size_t hi = last + 1;
  V best = none<V>;
  V right = none<V>;  // with lines, the last block's, combined last: after the nodes
  if ((a & mask) != 0) {
    const std::size_t end = std::min(b, (first + 1) << bits);
    best = scan<V>(line, a, end, x);
    if (end == b) return best;
    ++lo;
  }
  if (b == tr.size()) {
    hi = tr.leaves();  // the blocks after the last line hold none: nodes there answer none<V>
  } else if ((b & mask) != 0) {
    if constexpr (is_with_line<V>) {
      right = scan<V>(line, last << bits, b, x);
    } else {
      best = std::min(best, scan<V>(line, last << bits, b, x));
    }
    --hi;
  }
  if (lo < hi) best = with_later(best, nodes_min<V, Fan>(tr, lo, hi, node_min));
  if constexpr (is_with_line<V>) best = with_later(best, right);
  return best;
}

}  // namespace velmor::detail
