// Many queries at once. Each node keeps a cursor on the entry it chose last;
// with the queries sorted by x the cursor only moves a little at a time toward
// one end of the hull, so no node searches its hull for a query. Batches go up
// and down x by turns, so that each starts where the last one left the cursors.
//
// A sweep only reads its tree: threads sharing one tree each use a sweep of
// their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "envelope/envelope.hpp"

namespace velmor {

// The lines a ... b - 1 at x. Requires a <= b <= the tree's size and
// -INF < x <= INF.
struct query {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::int64_t x = 0;
};

// How a sweep walks; the defaults are the fastest (the `sweep_tricks`
// benchmark compares each with the plain way).
struct sweep_options {
  std::size_t prefetch = 16;  // queries fetched this many keys ahead; 0: none
  bool alternate = true;      // batches up and down x by turns, not always up
  // Cursors on the blocks too, or only on the nodes above them, a block's
  // few lines then scanned: half the cursors' memory, for sweeps side by
  // side (the `sweep_block_cursors` benchmark compares the two).
  bool block_cursors = true;
};

class sweep {
 public:
  explicit sweep(const tree& tr, sweep_options options = {});

  // Room for batches of up to `batch` queries, so that answering them
  // allocates nothing.
  void reserve(std::size_t batch);

  // out[i] = get(tr, q[i].a, q[i].b, q[i].x) for every i. Requires
  // out.size() == q.size() < 2^32.
  void answer(std::span<const query> q, std::span<std::int64_t> out);

 private:
  // The entry a node chose last: it stays the choice while next < x <= bound.
  // 32 bytes, two to a cache line; where the entry is, only a move needs.
  struct alignas(32) cursor {
    std::int64_t bound = 0;  // the entry's boundary
    std::int64_t next = 0;   // the next entry's boundary, INT64_MIN after the last
    abc f;                   // the entry's line
  };

  friend class parallel_sweep;

  // The batch sorted by x into keys_, narrow set when 64-bit values are
  // exact for all of it; false when no walk is needed, the batch then
  // answered already. The sort runs on up to `threads` threads.
  bool sort(std::span<const query> q, std::span<std::int64_t> out, bool& narrow, unsigned threads = 1);
  void sort_by_x(std::span<const query> q, std::int64_t base, std::uint64_t spread, unsigned threads);
  template <class V, bool BlockCursors>
  V node_min(std::size_t v, std::int64_t x);
  template <class V, bool BlockCursors, class It>
  void walk(It k, It end, std::span<const query> q, std::span<std::int64_t> out);
  template <class It>
  void walk_as(bool narrow, It k, It end, std::span<const query> q, std::span<std::int64_t> out);

  const tree* tr_;
  sweep_options options_;
  std::vector<cursor> cur_;
  std::vector<std::uint32_t> at_;    // the entry of each cursor, an index into its hull
  std::vector<std::uint64_t> keys_;  // (x - smallest x) << 32 | index in the batch
  std::vector<std::uint64_t> scratch_;
  bool descending_ = true;  // the order of the last batch
};

// A batch answered on several threads at once: sorted by x, then split into
// one run of consecutive x a thread, each walked by a sweep of its own.
class parallel_sweep {
 public:
  // Up to `threads` threads, for batches of up to `batch` queries.
  parallel_sweep(const tree& tr, unsigned threads, std::size_t batch);

  // As sweep::answer. Allocates nothing.
  void answer(std::span<const query> q, std::span<std::int64_t> out);

  // answer() in two halves, for a caller that walks beside other work:
  // prepare() sorts the batch on up to runs() threads and says whether a walk
  // is needed (false: the batch is answered already); then walk(r) for every
  // r < runs(), each on one thread, any of them at once, answers the rest.
  bool prepare(std::span<const query> q, std::span<std::int64_t> out);
  std::size_t runs() const { return sweeps_.size(); }
  void walk(std::size_t r, std::span<const query> q, std::span<std::int64_t> out);

 private:
  std::vector<sweep> sweeps_;
  bool descending_ = true;  // the order of the last batch
  bool narrow_ = false;     // the last batch's values exact in 64 bits
};

}  // namespace velmor
