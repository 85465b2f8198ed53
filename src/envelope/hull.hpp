// Hull lists and their storage: the one place that knows how hull entries lie
// in memory.
//
// A hull is a node's lower envelope: entries (boundary, line) in `cmp` order of
// their lines, the first with boundary INF, the boundaries strictly falling.
// Entry i is chosen for every x with next boundary < x <= its own. In storage
// every hull is followed by an entry of boundary INT64_MIN that no x reaches, so
// a position moving toward the end stops there without a bounds check.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace velmor {

// Boundary of every hull's first entry, and the answer over no lines.
inline constexpr std::int64_t INF = 1'000'000'000'000'000'000;

// A hull entry: `second` (an index into the lines) is chosen for every x from
// just above the next entry's boundary up to `first`.
struct entry {
  std::int64_t first;
  std::int32_t second;
};

// A read-only view of one hull. Empty only for a node without lines.
class hull_view {
 public:
  hull_view() = default;

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const entry& operator[](std::size_t i) const noexcept {
    assert(i < size_);
    return data_[i];
  }
  const entry* begin() const noexcept { return data_; }
  const entry* end() const noexcept { return data_ + size_; }

  // The boundary below entry i: the next entry's, INT64_MIN after the last.
  [[nodiscard]] std::int64_t next_bound(std::size_t i) const noexcept {
    assert(i < size_);
    return data_[i + 1].first;
  }

  // The last entry whose boundary is >= x, by binary search. Requires a
  // non-empty hull and x <= INF, so that entry 0 qualifies.
  [[nodiscard]] std::size_t search(std::int64_t x) const noexcept {
    assert(size_ > 0 && x <= INF);
    std::size_t low = 0;
    std::size_t high = size_;
    while (high - low > 1) {
      const std::size_t mid = (low + high) / 2;
      if (data_[mid].first < x) {
        high = mid;
      } else {
        low = mid;
      }
    }
    return low;
  }

  // The same entry, by a search whose steps do not branch on the entries
  // (each halving picks its half by a conditional move): for a walk that
  // visits hulls in an order unrelated to x, where search()'s branches would
  // be guessed wrong half the time. The first and the last entry, where x
  // lies beyond the hull's boundaries on either side, are looked at first.
  // Requires what search() does.
  [[nodiscard]] std::size_t find(std::int64_t x) const noexcept {
    assert(size_ > 0 && x <= INF);
    if (data_[1].first < x) return 0;  // entry 1 or the sentinel
    const std::size_t last = size_ - 1;
    if (data_[last].first >= x) return last;
    // Invariant: data_[low].first >= x > data_[last].first, the entry in
    // [low, low + len).
    std::size_t low = 1;
    for (std::size_t len = last - 1; len > 1;) {
      const std::size_t half = len / 2;
      low = data_[low + half].first >= x ? low + half : low;
      len -= half;
    }
    return low;
  }

  // The same entry, found from entry `from` by steps of 1, 2, 4, ... toward
  // x, then a binary search between the last two: as cheap as single steps
  // when x has moved little since `from` was chosen, and a logarithm of the
  // distance when it has moved far (a sweep taking a stretch of x far from
  // its last). Requires what search() does and x > INT64_MIN.
  [[nodiscard]] std::size_t seek(std::size_t from, std::int64_t x) const noexcept {
    assert(from < size_ && x <= INF && x > std::numeric_limits<std::int64_t>::min());
    // Invariant: data_[good].first >= x > data_[bad].first, good < bad.
    std::size_t good = from;
    std::size_t bad = from + 1;  // at most size_, whose sentinel is below every x
    if (data_[from].first < x) {
      bad = from;
      for (std::size_t step = 1;; step *= 2) {
        if (step > bad) {
          good = 0;  // entry 0's boundary is INF
          break;
        }
        if (data_[bad - step].first >= x) {
          good = bad - step;
          break;
        }
        bad -= step;
      }
    } else {
      for (std::size_t step = 1; data_[bad].first >= x; step *= 2) {
        good = bad;
        bad = std::min(size_, good + step);
      }
    }
    while (bad - good > 1) {
      const std::size_t mid = good + (bad - good) / 2;
      if (data_[mid].first >= x) {
        good = mid;
      } else {
        bad = mid;
      }
    }
    return good;
  }

 private:
  friend class hull_level;
  hull_view(const entry* data, std::size_t size) noexcept : data_(data), size_(size) {}

  const entry* data_ = nullptr;
  std::size_t size_ = 0;
};

// The hulls of one tree level, packed one after another and built in order:
// open() a hull, push() and pop() its entries, close() it.
class hull_level {
 public:
  // Room for `entries` entries over `hulls` hulls, reserved at once, so that
  // the views handed out stay valid while the level grows.
  hull_level(std::size_t entries, std::size_t hulls) { store_.reserve(entries + hulls); }

  void open() noexcept { start_ = store_.size(); }
  std::size_t size() const noexcept { return store_.size() - start_; }  // of the open hull
  const entry& back() const noexcept {
    assert(size() > 0);
    return store_.back();
  }
  void push(std::int64_t first, std::int32_t second) {
    assert(store_.size() < store_.capacity());
    store_.push_back({first, second});
  }
  void pop() noexcept {
    assert(size() > 0);
    store_.pop_back();
  }
  [[nodiscard]] hull_view close() {
    const std::size_t n = size();
    assert(store_.size() < store_.capacity());
    store_.push_back({std::numeric_limits<std::int64_t>::min(), -1});
    return {store_.data() + start_, n};
  }

 private:
  std::vector<entry> store_;
  std::size_t start_ = 0;
};

}  // namespace velmor
