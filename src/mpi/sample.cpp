#include "mpi/sample.hpp"

#include <mpi.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <new>
#include <type_traits>

#include "mpi/layout.hpp"
#include "reading/format.hpp"

namespace velmor::mpi {
namespace {

// The query count, where it is a number of its own: 0 otherwise, and when
// velmor.in ends before it.
std::uint64_t query_count(const std::string& path, int fd, const token_index& index, std::uint64_t n) {
  if (index.tokens() < 2 * n + 2) return 0;
  token_cursor in = index.at(path, fd, 2 * n + 1);
  std::int64_t q = 0;
  if (in.next(32, q) != verdict::number || q < 0) return 0;
  return static_cast<std::uint64_t>(q);
}

// Queries [from, to), up to the first token that is no number, into `s`.
void read_run(const std::string& path, int fd, const token_index& index, std::uint64_t n, std::uint64_t from,
              std::uint64_t to, query_sample& s) {
  token_cursor in = index.at(path, fd, query_token(n, from));
  for (std::uint64_t q = from; q < to; ++q) {
    std::int64_t v[3] = {};
    for (std::int64_t& f : v) {
      if (in.next(32, f) != verdict::number) return;
    }
    const query got = convert(static_cast<std::int32_t>(v[0]), static_cast<std::int32_t>(v[1]),
                              static_cast<std::int32_t>(v[2]), static_cast<std::size_t>(n));
    ++s.read;
    if (got.a < got.b) s.ranges.push_back({got.a, got.b});
  }
}

// This process's runs: its part of the queries whole when that is within its
// share of sample_target, else sample_runs runs spread evenly over the part.
query_sample own_runs(const job& j, const std::string& path, int fd, const token_index& index, std::uint64_t n) {
  query_sample s;
  const std::uint64_t q = query_count(path, fd, index, n);
  if (q == 0) return s;
  // Whole queries only: a query cut off by the file's end is left out.
  const std::uint64_t there = std::min(q, (index.tokens() - query_token(n, 0)) / 3);
  const auto p = static_cast<std::uint64_t>(j.size());
  const auto me = static_cast<std::uint64_t>(j.rank());
  const std::uint64_t begin = share_begin(there, p, me);
  const std::uint64_t end = share_begin(there, p, me + 1);
  const std::uint64_t budget = (sample_target + p - 1) / p;
  if (end - begin <= budget) {
    read_run(path, fd, index, n, begin, end, s);
    return s;
  }
  const std::uint64_t run = std::max<std::uint64_t>(budget / sample_runs, 1);
  for (std::uint64_t i = 0; i < sample_runs; ++i) {
    const std::uint64_t from = begin + share_begin(end - begin, sample_runs, i);
    read_run(path, fd, index, n, from, std::min(from + run, end), s);
  }
  return s;
}

}  // namespace

query_sample sample_queries(const job& j, const std::string& path, int fd, const token_index& index, std::uint64_t n) {
  query_sample mine;
  if (j.size() == 1) return mine;
  try {
    mine = own_runs(j, path, fd, index, n);
  } catch (const std::exception&) {
    mine = query_sample{};
  }
  const auto p = static_cast<std::size_t>(j.size());
  const std::uint64_t own[2] = {mine.read, mine.ranges.size()};
  std::vector<std::uint64_t> all(2 * p);
  MPI_Allgather(own, 2, MPI_UINT64_T, all.data(), 2, MPI_UINT64_T, MPI_COMM_WORLD);
  static_assert(std::is_trivially_copyable_v<line_range> && sizeof(line_range) == 8);
  std::vector<int> sizes(p);
  std::vector<int> starts(p);
  query_sample s;
  int total = 0;
  for (std::size_t r = 0; r < p; ++r) {
    s.read += all[2 * r];
    starts[r] = total * static_cast<int>(sizeof(line_range));
    sizes[r] = static_cast<int>(all[2 * r + 1]) * static_cast<int>(sizeof(line_range));
    total += static_cast<int>(all[2 * r + 1]);
  }
  // Where any process finds no memory for the whole sample, none is taken
  // (equal slices follow): every process must be in the gather or none.
  int room = 1;
  try {
    s.ranges.resize(static_cast<std::size_t>(total));
  } catch (const std::bad_alloc&) {
    room = 0;
  }
  MPI_Allreduce(MPI_IN_PLACE, &room, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (room == 0) return query_sample{};
  MPI_Allgatherv(mine.ranges.data(), sizes[static_cast<std::size_t>(j.rank())], MPI_BYTE, s.ranges.data(), sizes.data(),
                 starts.data(), MPI_BYTE, MPI_COMM_WORLD);
  return s;
}

}  // namespace velmor::mpi
