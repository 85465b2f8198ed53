// velmor::index: the tree and its team behind the public header.
#include <algorithm>
#include <array>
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

struct index::impl {
  // No lines, on one thread.
  impl() noexcept : batch(batch_size(tr)) {}
  impl(std::span<const std::int64_t> intercepts, std::span<const std::int64_t> slopes, unsigned threads)
      : team(threads == 0 ? parallel::processors() : threads, parallel::process_of::host) {
    if (intercepts.size() != slopes.size()) {
      throw std::invalid_argument("velmor::index: " + std::to_string(intercepts.size()) + " intercepts but " +
                                  std::to_string(slopes.size()) + " slopes");
    }
    library::check_lines(slopes.size());
    std::vector<abc> line(slopes.size());
    for (std::size_t i = 0; i < line.size(); ++i) line[i] = {slopes[i], intercepts[i]};
    tr = build(std::move(line), team);  // the command's tree, its shape from the lines
    batch = batch_size(tr);
    // Once: the machine's caches are read from the system, which costs more
    // than a small batch call's answers.
    positions = position_levels_here(tr, team.size());
  }

  parallel::team team;
  tree tr;
  std::size_t batch = 0;
  unsigned positions = 0;  // the levels the batch calls answer by position
};

const index::impl& index::self() const noexcept {
  if (impl_) return *impl_;
  // Moved from: an index of no lines on one thread, immutable as every index.
  static const impl none;
  return none;
}

namespace {

// A batch smaller than this is answered a query at a time: a sweep first sets
// up a cursor at every node, which a handful of queries does not pay back.
// Not measured: the cost of the set-up is the tree's size, of a query its
// depth, and this keeps the first well under the queries' time.
constexpr std::size_t direct_below = 1024;

// q[i] = the query done + i, checked. Requires the batch's queries done ...
// done + q.size() - 1 in first, last and x.
void check_part(std::span<const std::int64_t> first, std::span<const std::int64_t> last,
                std::span<const std::int64_t> x, std::size_t n, std::size_t done, std::span<query> q) {
  assert(done + q.size() <= first.size() && done + q.size() <= last.size() && done + q.size() <= x.size());
  for (std::size_t i = 0; i < q.size(); ++i) {
    const std::size_t at = done + i;
    q[i] = library::checked(first[at], last[at], x[at], n, at);
  }
}

// Whether a and b share a byte; compared as addresses, for spans that may lie
// in one array or in two.
template <class A, class B>
bool overlap(std::span<A> a, std::span<B> b) noexcept {
  if (a.empty() || b.empty()) return false;
  const auto a_begin = reinterpret_cast<std::uintptr_t>(a.data());
  const auto b_begin = reinterpret_cast<std::uintptr_t>(b.data());
  return a_begin < b_begin + b.size_bytes() && b_begin < a_begin + a.size_bytes();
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

// The exact minima through `minima`, room for q.size() of them.
void answer_part(const tree& tr, const parallel::team& team, parallel_sweep* sweep, std::span<const query> q,
                 std::span<int128> out, std::span<wide> minima) {
  assert(minima.size() >= q.size() && out.size() == q.size());
  const std::span<wide> w = minima.first(q.size());
  if (sweep != nullptr) {
    sweep->answer_exact(q, w, team);
  } else {
    for (std::size_t i = 0; i < q.size(); ++i) w[i] = get_exact(tr, q[i].a, q[i].b, q[i].x);
  }
  std::transform(w.begin(), w.end(), out.begin(), library::to_int128);
}

// One internal batch of argmin: each query's line into out, from `pairs`,
// the scratch the walk fills with each minimum and its line.
void answer_lines(const tree& tr, const parallel::team& team, parallel_sweep* sweep, std::span<const query> q,
                  std::span<std::int64_t> out, std::span<answer_line> pairs) {
  if (sweep != nullptr) {
    sweep->answer(q, pairs.first(q.size()), team);
    // In parts on the team: a part pays for its thread from 16,384 answers
    // on, as the passes' parts do four times over.
    const std::size_t parts = parallel::parts_for(q.size(), std::size_t{1} << 14, team.size());
    team.for_parts(q.size(), parts, [&](parallel::items part, std::size_t) {
      for (std::size_t i = part.from; i < part.to; ++i) out[i] = pairs[i].line;
    });
    return;
  }
  for (std::size_t i = 0; i < q.size(); ++i) out[i] = get_which(tr, q[i].a, q[i].b, q[i].x).line;
}

// The batch call, minima reduced (Out = std::int64_t) or exact (int128), or
// with Lines their lines (Out = std::int64_t).
template <bool Lines = false, class Out>
void answer_batch(const tree& tr, const parallel::team& team, std::size_t batch, unsigned positions,
                  std::span<const std::int64_t> first, std::span<const std::int64_t> last,
                  std::span<const std::int64_t> x, std::span<Out> out, const between_batches& between) {
  const std::size_t m = out.size();
  if (first.size() != m || last.size() != m || x.size() != m) {
    throw std::invalid_argument("velmor::index: a batch of " + std::to_string(first.size()) + " firsts, " +
                                std::to_string(last.size()) + " lasts, " + std::to_string(x.size()) + " xs and " +
                                std::to_string(m) + " answers");
  }
  if (m == 0) return;
  // An input that overlaps `out` is copied before any answer is written: a
  // later internal batch would read the answers of an earlier one.
  std::array<std::span<const std::int64_t>, 3> in = {first, last, x};
  std::array<std::vector<std::int64_t>, 3> copies;
  for (std::size_t k = 0; k < in.size(); ++k) {
    if (!overlap(in[k], out)) continue;
    copies[k].assign(in[k].begin(), in[k].end());
    in[k] = copies[k];
  }
  const std::size_t cap = std::min(m, batch);
  std::vector<query> q(cap);
  std::vector<wide> minima(std::is_same_v<Out, int128> ? cap : 0);
  std::vector<answer_line> pairs(Lines && m >= direct_below ? cap : 0);
  std::optional<parallel_sweep> sweep;
  if (m >= direct_below) sweep.emplace(tr, team, cap, positions);
  for (std::size_t done = 0; done < m; done += cap) {
    if (done > 0 && between) between();
    const std::size_t size = std::min(cap, m - done);
    const std::span<query> part = std::span(q).first(size);
    check_part(in[0], in[1], in[2], tr.size(), done, part);
    if constexpr (Lines) {
      answer_lines(tr, team, sweep ? &*sweep : nullptr, part, out.subspan(done, size), pairs);
    } else {
      answer_part(tr, team, sweep ? &*sweep : nullptr, part, out.subspan(done, size), minima);
    }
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

std::size_t index::size() const noexcept { return self().tr.size(); }
unsigned index::threads() const noexcept { return self().team.size(); }
std::size_t index::batch() const noexcept { return self().batch; }

std::int64_t index::minimum(std::int64_t first, std::int64_t last, std::int64_t x) const {
  const impl& me = self();
  const query q = library::checked(first, last, x, me.tr.size(), 0);
  return get(me.tr, q.a, q.b, q.x);
}

int128 index::minimum_exact(std::int64_t first, std::int64_t last, std::int64_t x) const {
  const impl& me = self();
  const query q = library::checked(first, last, x, me.tr.size(), 0);
  return library::to_int128(get_exact(me.tr, q.a, q.b, q.x));
}

void index::minimum(std::span<const std::int64_t> first, std::span<const std::int64_t> last,
                    std::span<const std::int64_t> x, std::span<std::int64_t> out,
                    const between_batches& between) const {
  const impl& me = self();
  answer_batch(me.tr, me.team, me.batch, me.positions, first, last, x, out, between);
}

void index::minimum_exact(std::span<const std::int64_t> first, std::span<const std::int64_t> last,
                          std::span<const std::int64_t> x, std::span<int128> out,
                          const between_batches& between) const {
  const impl& me = self();
  answer_batch(me.tr, me.team, me.batch, me.positions, first, last, x, out, between);
}

std::int64_t index::argmin(std::int64_t first, std::int64_t last, std::int64_t x) const {
  const impl& me = self();
  const query q = library::checked(first, last, x, me.tr.size(), 0);
  return get_which(me.tr, q.a, q.b, q.x).line;
}

void index::argmin(std::span<const std::int64_t> first, std::span<const std::int64_t> last,
                   std::span<const std::int64_t> x, std::span<std::int64_t> out, const between_batches& between) const {
  const impl& me = self();
  answer_batch<true>(me.tr, me.team, me.batch, me.positions, first, last, x, out, between);
}

}  // namespace velmor
