// velmor::index: the tree and its team behind the public header.
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "envelope/envelope.hpp"
#include "envelope/sweep.hpp"
#include "library/contract.hpp"
#include "library/wide.hpp"
#include "parallel/parallel.hpp"
#include "velmor/velmor.hpp"

namespace velmor {

// What an index owns. The team is declared first and so exists before the constructor's body,
// which builds the tree on it. The batch size is worked out last, from the finished tree.
struct index::impl {
  impl(std::span<const std::int64_t> intercepts, std::span<const std::int64_t> slopes, unsigned threads)
      : team(threads == 0 ? parallel::processors() : threads) {
    // Must come before the copy below, which indexes both spans up to the slopes' size.
    if (intercepts.size() != slopes.size()) {
      throw std::invalid_argument("velmor::index: " + std::to_string(intercepts.size()) + " intercepts but " +
                                  std::to_string(slopes.size()) + " slopes");
    }
    library::check_lines(slopes.size());
    std::vector<abc> line(slopes.size());
    // abc holds the slope first, the reverse of the order in which the constructor takes the
    // spans.
    for (std::size_t i = 0; i < line.size(); ++i) line[i] = {slopes[i], intercepts[i]};
    tr = build(std::move(line), default_block_bits, team);
    batch = batch_size(tr);
  }

  parallel::team team;
  tree tr;
  std::size_t batch = 0;
};

namespace {

// A batch smaller than this is answered a query at a time: a sweep first sets
// up a cursor at every node, which a handful of queries does not pay back.
// Not measured: the cost of the set-up is the tree's size, of a query its
// depth, and this keeps the first well under the queries' time.
constexpr std::size_t direct_below = 1024;

// q[i] = the query done + i, checked.
void check_part(std::span<const std::int64_t> first, std::span<const std::int64_t> last,
                std::span<const std::int64_t> x, std::size_t n, std::size_t done, std::span<query> q) {
  for (std::size_t i = 0; i < q.size(); ++i) {
    // Positions count from the start of the caller's arrays, not of this part, so an exception
    // names the query as the caller knows it.
    const std::size_t at = done + i;
    q[i] = library::checked(first[at], last[at], x[at], n, at);
  }
}

// One internal batch answered: by the sweep, or a query at a time without one.
void answer_part(const tree& tr, const parallel::team& team, parallel_sweep* sweep, std::span<const query> q,
                 std::span<std::int64_t> out, std::span<wide> /*minima*/) {
  // Reduced minima are written straight to out. The unnamed last parameter only gives both
  // overloads the same shape, so that answer_batch can call either.
  if (sweep != nullptr) {
    sweep->answer(q, out, team);
    return;
  }
  for (std::size_t i = 0; i < q.size(); ++i) out[i] = get(tr, q[i].a, q[i].b, q[i].x);
}

void answer_part(const tree& tr, const parallel::team& team, parallel_sweep* sweep, std::span<const query> q,
                 std::span<int128> out, std::span<wide> minima) {
  // The scratch is sized for a full part, but the last part may be shorter, and a sweep requires
  // as many outputs as queries.
  const std::span<wide> w = minima.first(q.size());
  if (sweep != nullptr) {
    sweep->answer_exact(q, w, team);
  } else {
    for (std::size_t i = 0; i < q.size(); ++i) w[i] = get_exact(tr, q[i].a, q[i].b, q[i].x);
  }
  // The engine's wide and the public int128 are different types, so exact minima go through the
  // scratch and are converted one by one.
  std::transform(w.begin(), w.end(), out.begin(), library::to_int128);
}

// The batch call, minima reduced (Out = std::int64_t) or exact (int128).
template <class Out>
void answer_batch(const tree& tr, const parallel::team& team, std::size_t batch, std::span<const std::int64_t> first,
                  std::span<const std::int64_t> last, std::span<const std::int64_t> x, std::span<Out> out,
                  const between_batches& between) {
  const std::size_t m = out.size();
  // Tested before the early return, so an empty out with non-empty inputs still throws.
  if (first.size() != m || last.size() != m || x.size() != m) {
    throw std::invalid_argument("velmor::index: a batch of " + std::to_string(first.size()) + " firsts, " +
                                std::to_string(last.size()) + " lasts, " + std::to_string(x.size()) + " xs and " +
                                std::to_string(m) + " answers");
  }
  if (m == 0) return;
  // Never 0 here, as m > 0 and a batch holds at least 2^16 queries; a step of 0 would keep the
  // loop below from ending. For m = 100000 and a batch of 65536, the parts hold 65536 and 34464
  // queries.
  const std::size_t cap = std::min(m, batch);
  std::vector<query> q(cap);
  // Only exact answers need the scratch; for reduced ones it stays empty.
  std::vector<wide> minima(std::is_same_v<Out, int128> ? cap : 0);
  std::optional<parallel_sweep> sweep;
  // One sweep serves all the parts, so its cursors are set up once and carry over from part to
  // part. Below the threshold m is also less than any batch, so the direct way handles a single
  // part.
  if (m >= direct_below) sweep.emplace(tr, team, cap);
  for (std::size_t done = 0; done < m; done += cap) {
    // Runs only between two parts: once for the two parts above, and not at all when one part is
    // enough. If it throws, the answers of the earlier parts are already in out.
    if (done > 0 && between) between();
    const std::size_t size = std::min(cap, m - done);
    const std::span<query> part = std::span(q).first(size);
    // The whole part is checked before any of it is answered. A bad query therefore leaves its own
    // part of out untouched, while earlier parts have been written.
    check_part(first, last, x, tr.size(), done, part);
    answer_part(tr, team, sweep ? &*sweep : nullptr, part, out.subspan(done, size), minima);
  }
}

}  // namespace

index::index(std::span<const std::int64_t> intercepts, std::span<const std::int64_t> slopes, unsigned threads)
    : impl_(std::make_unique<const impl>(intercepts, slopes, threads)) {}
// The moves and the destructor are defaulted here, where impl is a complete type, because
// unique_ptr needs that to delete it. A moved-from index holds a null pointer, so it may only be
// assigned to or destroyed.
index::index(index&&) noexcept = default;
index& index::operator=(index&&) noexcept = default;
index::~index() = default;

std::size_t index::size() const noexcept { return impl_->tr.size(); }
unsigned index::threads() const noexcept { return impl_->team.size(); }
std::size_t index::batch() const noexcept { return impl_->batch; }

std::int64_t index::minimum(std::int64_t first, std::int64_t last, std::int64_t x) const {
  // A lone query has no place in a batch, so an exception reports it as position 0.
  const query q = library::checked(first, last, x, impl_->tr.size(), 0);
  return get(impl_->tr, q.a, q.b, q.x);
}

int128 index::minimum_exact(std::int64_t first, std::int64_t last, std::int64_t x) const {
  const query q = library::checked(first, last, x, impl_->tr.size(), 0);
  return library::to_int128(get_exact(impl_->tr, q.a, q.b, q.x));
}

void index::minimum(std::span<const std::int64_t> first, std::span<const std::int64_t> last,
                    std::span<const std::int64_t> x, std::span<std::int64_t> out,
                    const between_batches& between) const {
  // The element type of out selects reduced or exact minima; the rest of the path is shared with
  // minimum_exact.
  answer_batch(impl_->tr, impl_->team, impl_->batch, first, last, x, out, between);
}

void index::minimum_exact(std::span<const std::int64_t> first, std::span<const std::int64_t> last,
                          std::span<const std::int64_t> x, std::span<int128> out,
                          const between_batches& between) const {
  answer_batch(impl_->tr, impl_->team, impl_->batch, first, last, x, out, between);
}

}  // namespace velmor
