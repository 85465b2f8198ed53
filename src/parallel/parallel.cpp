#include "parallel/parallel.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>

#if VELMOR_THREADS
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_invoke.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <thread>
#include <vector>
#endif

namespace velmor::parallel {

unsigned processors() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

bool threaded() noexcept { return VELMOR_THREADS != 0; }

std::optional<std::size_t> address_space_left() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  // The first number of statm: the pages mapped.
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return std::nullopt;
  unsigned long pages = 0;
  const bool read = std::fscanf(f, "%lu", &pages) == 1;
  std::fclose(f);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (!read || page <= 0) return std::nullopt;
  const std::uint64_t used = std::uint64_t{pages} * static_cast<std::uint64_t>(page);
  const auto cap = static_cast<std::uint64_t>(limit.rlim_cur);
  return cap > used ? static_cast<std::size_t>(cap - used) : 0;
}

const team& one() {
  static const team alone(1);
  return alone;
}

#if VELMOR_THREADS
namespace {

// The signals that come from outside the process rather than from what a
// thread does: only the team's maker takes them.
sigset_t asynchronous_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,
                        SIGCHLD, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU, SIGWINCH, SIGURG}) {
    sigaddset(&set, sig);
  }
#ifdef SIGPWR
  sigaddset(&set, SIGPWR);
#endif
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
  return set;
}

// The stack a program's team gives oneTBB's workers. The threads' code needs
// little: every test, and 10^6 random and envelope lines at -j 8, ran with
// stacks of 64 KiB, a quarter of these. A sanitizer's instrumented frames are
// larger: oneTBB's own default, 4 MiB, there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMOR_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELMOR_SANITIZED 1
#endif
#endif
#ifdef VELMOR_SANITIZED
constexpr std::size_t program_stack_bytes = std::size_t{4} << 20;
#else
constexpr std::size_t program_stack_bytes = std::size_t{256} << 10;
#endif

// The stack oneTBB gives the workers it starts now: what the process set
// (a program's team, or a host), or oneTBB's default.
std::size_t worker_stack_bytes() noexcept {
  return tbb::global_control::active_value(tbb::global_control::thread_stack_size);
}

void* idle(void* arg) {
  // Waits until the prober lets go, so that all probe threads live at once.
  const auto* release = static_cast<std::atomic<bool>*>(arg);
  while (!release->load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::microseconds(50));
  return nullptr;
}

// How many of `wanted` more threads can live at once beside this one: each
// is started and kept until all are, then all end. They ask for the stack
// oneTBB's workers get, so that the stacks glibc keeps from them serve the
// workers.
unsigned startable(unsigned wanted, std::size_t stack) {
  std::atomic<bool> release{false};
  std::vector<pthread_t> started;
  started.reserve(wanted);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return 0;
  pthread_attr_setstacksize(&attr, stack);
  for (unsigned i = 0; i < wanted; ++i) {
    pthread_t id;
    if (pthread_create(&id, &attr, idle, &release) != 0) break;
    started.push_back(id);
  }
  pthread_attr_destroy(&attr);
  release.store(true, std::memory_order_release);
  for (const pthread_t id : started) pthread_join(id, nullptr);
  return static_cast<unsigned>(started.size());
}

// Address space that each thread beside the first should find free, for what
// the library sets up in it (its slot, its task pool): a thread whose set-up
// failed would end the process.
constexpr std::size_t address_space_per_thread = std::size_t{8} << 20;

// How many of `wanted` more threads leave that address space free: the space
// of all of them is asked for at once (nothing is touched).
unsigned with_address_space(unsigned wanted) {
  for (unsigned k = wanted; k > 0; --k) {
    void* p = std::malloc(k * address_space_per_thread);
    if (p != nullptr) {
      std::free(p);
      return k;
    }
  }
  return 0;
}

}  // namespace

std::size_t thread_bytes() noexcept { return program_stack_bytes + address_space_per_thread; }

struct team::impl {
  impl(unsigned threads, process_of process) {
    // While the team lives, the workers oneTBB starts get program_stack_bytes.
    if (process == process_of::program) stack.emplace(tbb::global_control::thread_stack_size, program_stack_bytes);
    arena.emplace(static_cast<int>(threads));
  }
  std::optional<tbb::global_control> stack;
  std::optional<tbb::task_arena> arena;  // made after the stack's control
};

team::team(unsigned threads, process_of process) {
  unsigned n = std::min(std::max(threads, 1u), processors());
  if (n == 1) return;
  // The probe's threads ask for the stack the workers will get.
  const std::size_t stack = process == process_of::program ? program_stack_bytes : worker_stack_bytes();
  n = 1 + std::min(startable(n - 1, stack), with_address_space(n - 1));
  if (n == 1) return;
  // Threads made now inherit this mask, and so do the threads they make:
  // every worker is made now, while the team waits for all of them below.
  const sigset_t set = asynchronous_signals();
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &set, &old);
  try {
    impl_ = std::make_unique<impl>(n, process);
    impl_->arena->initialize();
    // Every worker started now, while memory is plenty: each of n parts waits
    // until n threads have come, 100 ms at most in all.
    std::atomic<unsigned> came{0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    impl_->arena->execute([&] {
      tbb::parallel_for(
          tbb::blocked_range<std::size_t>(0, n, 1),
          [&](const tbb::blocked_range<std::size_t>&) {
            came.fetch_add(1, std::memory_order_acq_rel);
            while (came.load(std::memory_order_acquire) < n && std::chrono::steady_clock::now() < until)
              std::this_thread::sleep_for(std::chrono::microseconds(20));
          },
          tbb::simple_partitioner());
    });
  } catch (...) {
    // The library could not start its threads after all: one thread.
    impl_.reset();
    n = 1;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  size_ = n;
}

team::~team() = default;

unsigned team::slot() const noexcept {
  if (size_ == 1) return 0;
  const int index = tbb::this_task_arena::current_thread_index();
  return index >= 0 && static_cast<unsigned>(index) < size_ ? static_cast<unsigned>(index) : 0;
}

void team::run_parts(std::size_t parts, void* f, void (*call)(void*, std::size_t)) const {
  // Isolated: while the caller waits for its parts it takes no other work,
  // so that a short loop beside a long one (writing beside answering) is not
  // held up by a long part of the other that its waiting thread picked up.
  impl_->arena->execute([&] {
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(
          tbb::blocked_range<std::size_t>(0, parts, 1),
          [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t t = r.begin(); t < r.end(); ++t) call(f, t);
          },
          tbb::simple_partitioner());
    });
  });
}

void team::run_two(void* a, void (*call_a)(void*), void* b, void (*call_b)(void*)) const {
  impl_->arena->execute([&] { tbb::parallel_invoke([&] { call_a(a); }, [&] { call_b(b); }); });
}

#else

// Built without a thread library: every team is of one thread.
std::size_t thread_bytes() noexcept { return 0; }
struct team::impl {};
team::team(unsigned /*threads*/, process_of /*process*/) {}
team::~team() = default;
unsigned team::slot() const noexcept { return 0; }
void team::run_parts(std::size_t, void*, void (*)(void*, std::size_t)) const {}
void team::run_two(void*, void (*)(void*), void*, void (*)(void*)) const {}

#endif

}  // namespace velmor::parallel
