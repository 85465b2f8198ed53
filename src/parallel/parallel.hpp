// The threads of a run: how many the process may use, how n items are split
// into parts, and a team that runs parts side by side. This is the only code
// that knows the thread library (oneTBB); everything else asks a team.
//
// Threads that wait sleep: the library's workers block when there is no work,
// so a run that reads, writes or ends on one thread burns no other processor.
#pragma once

#include <cassert>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

namespace velmor::parallel {

// The processors this process may run on (its affinity mask), at least 1.
[[nodiscard]] unsigned processors() noexcept;

// Whether velmor was built with its thread library; without it every team is
// of one thread.
[[nodiscard]] bool threaded() noexcept;

// The address space this process may still map: its limit (RLIMIT_AS) less
// the size /proc/self/statm gives it now, 0 when over. No value when there is
// no limit (or the size cannot be read): nothing then needs counting.
[[nodiscard]] std::optional<std::size_t> address_space_left() noexcept;

// The address space that each thread of a program's team (below) beside
// the first takes for itself: its stack and what the thread library sets up
// for it.
[[nodiscard]] std::size_t thread_bytes() noexcept;

// Whose process a team's threads run in.
enum class process_of {
  // The program's own, asked for by velmor's and velmor-mpi's runs (and
  // velmor-floor's) alone: while a team of more than one thread lives,
  // oneTBB's workers start on small stacks (256 KiB, what thread_bytes
  // counts), process-wide. (The programs' entry points set the allocator's
  // one arena themselves: base/own_process.hpp.)
  program,
  // A host's (the library's index, and any team that does not ask for the
  // program's): nothing of the process is changed; the workers' stacks are
  // those the host gives oneTBB's.
  host,
};

// Where part t of n items split into `parts` begins: parts differ in size by
// at most one, and part_begin(n, parts, parts) == n. Requires n * parts to fit.
[[nodiscard]] constexpr std::size_t part_begin(std::size_t n, std::size_t parts, std::size_t t) noexcept {
  assert(t <= parts && parts > 0);
  return n * t / parts;
}

// The items [from, to) of one part.
struct items {
  std::size_t from = 0;
  std::size_t to = 0;
  [[nodiscard]] constexpr std::size_t size() const noexcept { return to - from; }
  // These items of `all`, the span the n items were counted in. Requires
  // to <= all.size().
  template <class T>
  [[nodiscard]] constexpr std::span<T> of(std::span<T> all) const noexcept {
    assert(from <= to && to <= all.size());
    return all.subspan(from, to - from);
  }
};

// Part t of n items split into `parts` (see part_begin).
[[nodiscard]] constexpr items part(std::size_t n, std::size_t parts, std::size_t t) noexcept {
  assert(t < parts);
  return {part_begin(n, parts, t), part_begin(n, parts, t + 1)};
}

// How many parts n items make on `threads` threads when a part pays for its
// thread only from `grain` items on: 1 to threads.
[[nodiscard]] constexpr std::size_t parts_for(std::size_t n, std::size_t grain, unsigned threads) noexcept {
  const std::size_t most = threads > 0 ? threads : 1;
  const std::size_t by_size = grain > 0 ? n / grain : n;
  return by_size < 1 ? 1 : (by_size > most ? most : by_size);
}

// The threads of one run. A team of one runs everything on the calling thread,
// starts none and sets nothing. A larger team is a oneTBB task arena of its
// own, and starts its threads when it is made, so that a thread that cannot
// be started makes the team smaller instead of failing a stage later; in the
// program's own process it sets what process_of::program says, in a host's
// nothing. Its threads never take the asynchronous signals (SIGINT, SIGTERM,
// SIGHUP, ...), which go to the thread that made it, so that a thread that
// blocks them holds them all off. Faults a thread raises itself (SIGSEGV,
// SIGBUS, SIGFPE) and SIGPIPE from its write stay its own.
class team {
 public:
  // Up to `threads` threads, never more than processors(), in `process`.
  explicit team(unsigned threads = 1, process_of process = process_of::host);
  team(const team&) = delete;
  team& operator=(const team&) = delete;
  ~team();

  [[nodiscard]] unsigned size() const noexcept { return size_; }

  // The calling thread's place in the team, below size(): the same for a
  // thread all through a for_each, and no two threads of the team have the
  // same at once (state of a thread's own, such as a sweep's cursors, can be
  // kept in a slot each). 0 on a team of one.
  [[nodiscard]] unsigned slot() const noexcept;

  // f(t) for every t < parts, up to size() of them at once, any in any order;
  // returns when all are done. An exception from f is rethrown to the caller
  // (the first one, when several throw); the parts not yet started then may
  // not run.
  template <class F>
  void for_each(std::size_t parts, F&& f) const {
    if (size_ == 1 || parts <= 1) {
      for (std::size_t t = 0; t < parts; ++t) f(t);
      return;
    }
    run_parts(parts, &f, [](void* g, std::size_t t) { (*static_cast<std::remove_reference_t<F>*>(g))(t); });
  }

  // n items split into `parts` (see part), step(part(n, parts, t), t) for
  // every t < parts on the team, as for_each runs them; with the items as a
  // span, `part.of(span)` is the part's own. Requires parts > 0 when n > 0.
  template <class F>
  void for_parts(std::size_t n, std::size_t parts, F&& step) const {
    assert(parts > 0 || n == 0);
    for_each(parts, [&](std::size_t t) { step(part(n, parts, t), t); });
  }

  // a() and b() side by side, each run to its end whatever the other does;
  // then a's exception, if it threw, else b's, is rethrown. On a team of one,
  // a() runs first.
  template <class A, class B>
  void side_by_side(A&& a, B&& b) const {
    std::exception_ptr failed_a;
    std::exception_ptr failed_b;
    // Each runs to its end: an exception is kept for after both.
    auto try_a = [&] {
      try {
        a();
      } catch (...) {
        failed_a = std::current_exception();
      }
    };
    auto try_b = [&] {
      try {
        b();
      } catch (...) {
        failed_b = std::current_exception();
      }
    };
    if (size_ == 1) {
      try_a();
      try_b();
    } else {
      run_two(
          &try_a, [](void* g) { (*static_cast<decltype(try_a)*>(g))(); }, &try_b,
          [](void* g) { (*static_cast<decltype(try_b)*>(g))(); });
    }
    if (failed_a) std::rethrow_exception(failed_a);
    if (failed_b) std::rethrow_exception(failed_b);
  }

 private:
  struct impl;

  void run_parts(std::size_t parts, void* f, void (*call)(void*, std::size_t)) const;
  void run_two(void* a, void (*call_a)(void*), void* b, void (*call_b)(void*)) const;

  unsigned size_ = 1;
  std::unique_ptr<impl> impl_;
};

// A team of one, for callers that work on the calling thread alone.
[[nodiscard]] const team& one();

}  // namespace velmor::parallel
