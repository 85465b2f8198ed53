// velmor as a library: an index over lines, built once, that answers
// range-minimum queries over them, exactly, as the velmor command does.
//
//   velmor::index idx(intercepts, slopes, 4);          // lines i: slopes[i] * x + intercepts[i]
//   std::int64_t m = idx.minimum(2, 7, -5);            // min over lines [2, 7) at x = -5
//   idx.minimum(firsts, lasts, xs, answers);           // a batch, on the index's threads
//   std::int64_t i = idx.argmin(2, 7, -5);             // the line that gives it: 2 ... 6
//
// Ranges are 0-based and half-open, [first, last), and x is given as it is.
// An answer is the exact minimum where it fits in 64 bits, else that minimum
// reduced to 64 bits in two's complement (the command's value); the exact
// calls return the minimum whole, as an int128.
//
// An index holds the tree the command builds for the same lines (its shape
// chosen from them), in the command's memory.
//
// A built index is immutable: any number of threads may call it at once.
// Each batch call makes cursors of its own, up to 21 bytes a line for each
// thread it runs on (none for the lowest levels, which it answers in order
// of position once the cursors would outgrow the processor's cache: on a
// million random lines or more, no cursor at all), besides up to 32 bytes a
// query of its internal batch (at most 2^18 queries or half the lines,
// whichever is more), 48 where its values are compared in 128 bits, and for
// argmin's batch up to 56 more (its minima beside the lines, and the walk's
// pairs of minimum and line): its memory is bounded whatever the number of
// queries.
//
// Errors are exceptions that say what, why and where; the library never
// installs signal handlers, never ends the process and never writes to the
// standard streams.
//
// Nor does it change anything of its host's process: no oneTBB global_control,
// no allocator setting (mallopt). An index of k > 1 threads makes a
// tbb::task_arena of k slots of its own and has oneTBB start its workers when
// the index is built (their stacks as the host sets them with
// global_control(thread_stack_size), else oneTBB's default), with the
// asynchronous signals (SIGINT, SIGTERM, ...) blocked while they start, so
// that those workers leave such signals to the host's other threads; as every
// oneTBB worker, they stay in oneTBB's pool once the index is gone.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#define VELMOR_VERSION_MAJOR 1
#define VELMOR_VERSION_MINOR 3
#define VELMOR_VERSION_PATCH 0
// The version as one number, major * 10000 + minor * 100 + patch.
#define VELMOR_VERSION_NUMBER (VELMOR_VERSION_MAJOR * 10000 + VELMOR_VERSION_MINOR * 100 + VELMOR_VERSION_PATCH)

namespace velmor {

// The library's version at run time, as "major.minor.patch": the version of
// the shared library loaded, which the macros above may predate.
[[nodiscard]] const char* version() noexcept;

// Whether the library was built with its thread library (oneTBB); without it
// every index runs on one thread whatever it is asked.
[[nodiscard]] bool threaded() noexcept;

// A signed 128-bit integer in two halves, high * 2^64 + low: an exact
// minimum, which may not fit in 64 bits (|value| < 2^125).
struct int128 {
  std::int64_t high = 0;
  std::uint64_t low = 0;

  // Ordered as the integers they are.
  friend constexpr auto operator<=>(const int128&, const int128&) = default;

  // The value reduced to 64 bits in two's complement: what the non-exact
  // calls return.
  [[nodiscard]] constexpr std::int64_t wrapped() const noexcept { return static_cast<std::int64_t>(low); }
  // Whether the value fits in 64 bits (then wrapped() is the value).
  [[nodiscard]] constexpr bool fits() const noexcept { return high == (wrapped() < 0 ? -1 : 0); }
};

// The value in decimal, with a leading '-' when negative.
[[nodiscard]] std::string to_string(const int128& v);

// Why a query breaks the contract (index below), in the order the checks are
// made: the first that holds is the reason.
enum class query_reason : unsigned char {
  outside,    // first or last outside 0 ... n: std::out_of_range
  empty,      // first == last: std::invalid_argument
  reversed,   // first > last: std::invalid_argument
  x_outside,  // x outside -10^18 < x <= 10^18: std::invalid_argument
};

// Thrown for the query at `position()` in a batch, counted from the start of
// the call (0 for a single query), for the `reason()` its message gives: E is
// std::out_of_range (reason outside) or std::invalid_argument (the others), so
// catching those catches it. (Since 1.2.0: reason().)
template <class E>
class query_error : public E {
 public:
  query_error(const std::string& what, std::size_t position, query_reason reason)
      : E(what), position_(position), reason_(reason) {}
  [[nodiscard]] std::size_t position() const noexcept { return position_; }
  [[nodiscard]] query_reason reason() const noexcept { return reason_; }

 private:
  std::size_t position_;
  query_reason reason_;
};

// Between a batch call's internal batches, with the answers before them
// written: its k-th call comes when the first k * batch() answers are in
// `out`, and no later answer is. An exception it throws ends the call (and is
// rethrown to the caller), for a caller that lets its user interrupt a long
// call.
using between_batches = std::function<void()>;

// An index over n lines, line i being x -> slopes[i] * x + intercepts[i].
//
// The contract of every query, checked in this order:
// - 0 <= first <= n and 0 <= last <= n, else std::out_of_range;
// - first < last (the range holds a line), else std::invalid_argument;
// - -10^18 < x <= 10^18, else std::invalid_argument.
// A query that breaks it throws a query_error naming its reason and, in a
// batch, the first bad query's position. A failed batch leaves `out` with the
// answers of the internal batches before the one that holds the bad query
// written, and the rest of `out` as it was. Out of memory is std::bad_alloc,
// anywhere.
//
// A moved-from index is an index of no lines: size() 0, threads() 1, batch()
// that of an index of no lines, and every query failing as it fails there.
class index {
 public:
  // Built from the lines, on up to `threads` threads (0: the processors this
  // process may use; never more than those), which its batch calls use too.
  // Requires intercepts.size() == slopes.size() (else
  // std::invalid_argument) and fewer than 2^31 lines (else
  // std::length_error). No lines make an index that every query fails on.
  index(std::span<const std::int64_t> intercepts, std::span<const std::int64_t> slopes, unsigned threads = 1);
  index(index&&) noexcept;
  index& operator=(index&&) noexcept;
  index(const index&) = delete;
  index& operator=(const index&) = delete;
  ~index();

  // The number of lines.
  [[nodiscard]] std::size_t size() const noexcept;
  // The threads its batch calls run on (1 without the thread library).
  [[nodiscard]] unsigned threads() const noexcept;
  // The queries a batch call answers at a time: its internal batch.
  [[nodiscard]] std::size_t batch() const noexcept;

  // The smallest value at x among the lines [first, last).
  [[nodiscard]] std::int64_t minimum(std::int64_t first, std::int64_t last, std::int64_t x) const;
  // The same, exact.
  [[nodiscard]] int128 minimum_exact(std::int64_t first, std::int64_t last, std::int64_t x) const;

  // out[i] = minimum(first[i], last[i], x[i]) for every i, the queries in any
  // order, on the index's threads. Requires first, last, x and out of one
  // size (else std::invalid_argument). `between`, when given, is called
  // between the internal batches. An input that overlaps `out` is read as it
  // was before the call: it is copied first (8 bytes a query).
  void minimum(std::span<const std::int64_t> first, std::span<const std::int64_t> last, std::span<const std::int64_t> x,
               std::span<std::int64_t> out, const between_batches& between = {}) const;
  // The same, exact.
  void minimum_exact(std::span<const std::int64_t> first, std::span<const std::int64_t> last,
                     std::span<const std::int64_t> x, std::span<int128> out, const between_batches& between = {}) const;

  // Which line gives minimum(first, last, x): the 0-based index, first ...
  // last - 1, of a line whose value at x is the exact minimum (values
  // compared exactly, never as wrapped 64-bit numbers), and of several such
  // lines the smallest index. The same answer for any threads. The contract
  // and the exceptions are minimum's. (Since 1.3.0.)
  //
  // The walk finds a minimum's line with its value, in one pass, so argmin
  // costs about what minimum does; it is minimum's twin, the line alone, so
  // that each call keeps one answer a query and one shape of `out` (Python's
  // argmin too). A caller that wants both makes both calls.
  [[nodiscard]] std::int64_t argmin(std::int64_t first, std::int64_t last, std::int64_t x) const;
  // out[i] = argmin(first[i], last[i], x[i]) for every i, as the batch
  // minimum is made: the same sizes, `between`, inputs that overlap `out`
  // and failures.
  void argmin(std::span<const std::int64_t> first, std::span<const std::int64_t> last, std::span<const std::int64_t> x,
              std::span<std::int64_t> out, const between_batches& between = {}) const;

 private:
  struct impl;
  // The implementation, or an index of no lines when moved from.
  [[nodiscard]] const impl& self() const noexcept;
  std::unique_ptr<const impl> impl_;
};

}  // namespace velmor
