#include "mpi/balance.hpp"

#include <algorithm>
#include <cassert>

#include "mpi/layout.hpp"

namespace velmor::mpi {
namespace {

// Work and counts scaled in 128 bits: a count times a round's queries.
__extension__ using u128 = unsigned __int128;

std::vector<std::uint64_t> equal_cuts(std::uint64_t n, int processes) {
  std::vector<std::uint64_t> cut(static_cast<std::size_t>(processes) + 1);
  for (std::size_t r = 0; r < cut.size(); ++r)
    cut[r] = share_begin(n, static_cast<std::uint64_t>(processes), static_cast<std::uint64_t>(r));
  return cut;
}

// The earliest cut r can stand at for slices r ... p - 1 to cover the lines
// after it, each meeting at most w ranges and holding at most cap lines
// (p + 1 values; slices may be empty): from the last slice back, each
// reaching as far down as it can. The first is 0 when w can be met.
std::vector<std::uint64_t> earliest_cuts(const sorted_sample& s, std::uint64_t n, std::size_t p, std::uint64_t w,
                                         std::uint64_t cap) {
  std::vector<std::uint64_t> earliest(p + 1, n);
  for (std::size_t r = p; r-- > 0;) {
    const std::uint64_t hi = earliest[r + 1];
    earliest[r] = s.back_reach(hi, w, hi > cap ? hi - cap : 0);
  }
  return earliest;
}

}  // namespace

sorted_sample::sorted_sample(std::span<const line_range> sample) {
  a_.reserve(sample.size());
  b_.reserve(sample.size());
  for (const line_range& r : sample) {
    a_.push_back(r.a);
    b_.push_back(r.b);
  }
  std::sort(a_.begin(), a_.end());
  std::sort(b_.begin(), b_.end());
}

std::uint64_t sorted_sample::ended_by(std::uint64_t x) const noexcept {
  return static_cast<std::uint64_t>(std::upper_bound(b_.begin(), b_.end(), x) - b_.begin());
}

std::uint64_t sorted_sample::begun_before(std::uint64_t x) const noexcept {
  return static_cast<std::uint64_t>(std::lower_bound(a_.begin(), a_.end(), x) - a_.begin());
}

std::uint64_t sorted_sample::meeting(std::uint64_t lo, std::uint64_t hi) const noexcept {
  return lo < hi ? begun_before(hi) - ended_by(lo) : 0;
}

// begun_before(hi) <= w + ended_by(lo) holds up to the (w + ended_by(lo))-th
// start, 0-based.
std::uint64_t sorted_sample::reach(std::uint64_t lo, std::uint64_t w, std::uint64_t limit) const noexcept {
  const std::uint64_t c = w + ended_by(lo);
  const std::uint64_t hi = c < size() ? std::min<std::uint64_t>(a_[c], limit) : limit;
  return std::max(hi, lo);
}

// ended_by(lo) >= begun_before(hi) - w from the (begun_before(hi) - w)-th end
// on, 1-based.
std::uint64_t sorted_sample::back_reach(std::uint64_t hi, std::uint64_t w, std::uint64_t limit) const noexcept {
  const std::uint64_t begun = begun_before(hi);
  const std::uint64_t lo = begun > w ? std::max<std::uint64_t>(b_[begun - w - 1], limit) : limit;
  return std::min(lo, hi);
}

std::uint64_t slice_cap(std::uint64_t n, int processes) noexcept {
  assert(processes > 0 && n < (std::uint64_t{1} << 60));
  const auto p = static_cast<std::uint64_t>(processes);
  return std::max((n + p - 1) / p, 13 * n / (10 * p));
}

std::vector<std::uint64_t> balanced_cuts(std::uint64_t n, int processes, const sorted_sample& s) {
  assert(processes > 0 && n < (std::uint64_t{1} << 32));
  if (processes == 1 || n == 0 || s.size() < fewest_for_cuts) return equal_cuts(n, processes);
  const auto p = static_cast<std::size_t>(processes);
  const std::uint64_t cap = slice_cap(n, processes);
  // The least w that slices of at most cap lines can keep to: w = the whole
  // sample always can (p * cap >= n).
  std::uint64_t low = 0;
  std::uint64_t high = s.size();
  while (low < high) {
    const std::uint64_t w = low + (high - low) / 2;
    if (earliest_cuts(s, n, p, w, cap)[0] == 0) {
      high = w;
    } else {
      low = w + 1;
    }
  }
  // From the first slice on, each cut as near an equal share's as the slice
  // before it (at most `low` ranges, at most cap lines) and the slices after
  // it (from `earliest`) allow.
  const std::vector<std::uint64_t> earliest = earliest_cuts(s, n, p, low, cap);
  const std::vector<std::uint64_t> equal = equal_cuts(n, processes);
  std::vector<std::uint64_t> cut(p + 1, 0);
  for (std::size_t r = 0; r < p; ++r) {
    const std::uint64_t furthest = s.reach(cut[r], low, std::min(n, cut[r] + cap));
    assert(earliest[r + 1] <= furthest);
    cut[r + 1] = std::clamp(equal[r + 1], earliest[r + 1], furthest);
  }
  assert(cut[p] == n);
  return cut;
}

std::vector<std::uint64_t> sampled_loads(std::span<const std::uint64_t> cuts, const sorted_sample& s) {
  assert(!cuts.empty());
  std::vector<std::uint64_t> load(cuts.size() - 1);
  for (std::size_t r = 0; r < load.size(); ++r) load[r] = s.meeting(cuts[r], cuts[r + 1]);
  return load;
}

std::uint64_t answering_work(std::uint64_t subqueries, std::uint64_t home_queries) noexcept {
  return subqueries +
         static_cast<std::uint64_t>(static_cast<u128>(home_queries) * home_query_cost.home / home_query_cost.sub);
}

std::vector<std::uint64_t> shares(std::uint64_t m, std::span<const std::uint64_t> load, std::uint64_t before) {
  const std::size_t p = load.size();
  assert(p > 0);
  std::vector<std::uint64_t> begin(p + 1, m);
  // Each process's sub-queries scaled to a round of m and weighed in home
  // queries.
  std::vector<std::uint64_t> work(p, 0);
  if (before > 0) {
    for (std::size_t s = 0; s < p; ++s)
      work[s] = static_cast<std::uint64_t>(static_cast<u128>(load[s]) * m * home_query_cost.sub /
                                           (static_cast<u128>(before) * home_query_cost.home));
  }
  // The level every busy process's work and share add up to: the processes
  // whose work alone reaches it read nothing, the others up to it.
  std::vector<bool> reads(p, true);
  std::uint64_t count = p;  // the processes that read: never none
  std::uint64_t level = 0;
  for (bool changed = true; changed;) {
    changed = false;
    std::uint64_t sum = m;
    for (std::size_t s = 0; s < p; ++s) {
      if (reads[s]) sum += work[s];
    }
    level = sum / count;
    for (std::size_t s = 0; s < p; ++s) {
      if (reads[s] && work[s] >= level && count > 1) {
        reads[s] = false;
        changed = true;
        --count;
      }
    }
  }
  std::uint64_t at = 0;
  for (std::size_t s = 0; s < p; ++s) {
    begin[s] = at;
    if (reads[s]) at = std::min(m, at + level - work[s]);
  }
  // What the floors left goes to the last process that reads.
  for (std::size_t s = p; s-- > 0;) {
    if (reads[s]) {
      for (std::size_t t = s + 1; t < p; ++t) begin[t] = m;
      break;
    }
  }
  begin[p] = m;
  return begin;
}

}  // namespace velmor::mpi
