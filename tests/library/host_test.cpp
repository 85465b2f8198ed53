// A host program with threads of its own beside an index: the library must
// leave the host's settings alone. Run once for each case, each in a process
// of its own (a fault here kills only this process):
//   none       the host's oneTBB tasks alone
//   alive      the same beside an index of 4 threads
//   destroyed  the same after such an index is gone
//   arenas     a host thread's allocations beside an index of 4 threads
// The tasks use 1 MiB of stack each, as a host's may (oneTBB's workers have
// 4 MiB by default); a library that shrinks the workers' stacks kills the
// host by SIGSEGV. Exit 0 when the host's work is done as it would be alone.
#include <malloc.h>
#include <oneapi/tbb/parallel_for.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "velmor/velmor.hpp"

namespace {

constexpr std::size_t deep = std::size_t{1} << 20;

// Touches `deep` bytes of this thread's stack, a page at a time.
[[gnu::noinline]] unsigned deep_task(unsigned seed) {
  volatile unsigned char frame[deep];
  for (std::size_t i = 0; i < deep; i += 4096) frame[i] = static_cast<unsigned char>(seed + i);
  return frame[seed % 4096] + frame[deep - 4096];
}

// The host's own work: many deep tasks on oneTBB's workers.
bool host_tasks() {
  std::atomic<unsigned> done{0};
  std::atomic<unsigned> sum{0};
  tbb::parallel_for(0u, 512u, [&](unsigned i) {
    sum.fetch_add(deep_task(i), std::memory_order_relaxed);
    done.fetch_add(1, std::memory_order_relaxed);
  });
  return done.load() == 512;
}

velmor::index four_threads() {
  std::vector<std::int64_t> b(100'000);
  std::vector<std::int64_t> m(100'000);
  for (std::size_t i = 0; i < b.size(); ++i) {
    b[i] = static_cast<std::int64_t>(i * i);
    m[i] = -static_cast<std::int64_t>(i);
  }
  return {b, m, 4};
}

// The allocator's arenas in use, as malloc_info counts them.
int heaps() {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* f = open_memstream(&text, &size);
  if (f == nullptr) return -1;
  malloc_info(0, f);
  std::fclose(f);
  int count = 0;
  for (const char* p = text; (p = std::strstr(p, "<heap nr=")) != nullptr; ++p) ++count;
  std::free(text);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "none") return host_tasks() ? 0 : 1;
  if (what == "alive") {
    const velmor::index idx = four_threads();
    if (idx.threads() != 4) {
      std::puts("skipped: no 4 threads for the index here");
      return 77;
    }
    const bool ok = host_tasks();
    // i^2 - 7i is smallest at i = 3 and 4: -12.
    return ok && idx.minimum(0, 100'000, 7) == -12 ? 0 : 1;
  }
  if (what == "destroyed") {
    std::optional<velmor::index> idx(four_threads());
    if (idx->threads() != 4) {
      std::puts("skipped: no 4 threads for the index here");
      return 77;
    }
    idx.reset();
    return host_tasks() ? 0 : 1;
  }
  if (what == "arenas") {
    // glibc gives each new thread an arena of its own, unless the process
    // said otherwise (mallopt M_ARENA_MAX). A sanitizer's allocator is not
    // glibc's: nothing to count there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    std::puts("skipped: the sanitizer's allocator has no glibc arenas");
    return 77;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    std::puts("skipped: the sanitizer's allocator has no glibc arenas");
    return 77;
#endif
#endif
    const velmor::index idx = four_threads();
    const int before = heaps();
    std::atomic<int> seen{0};
    std::thread t([&] {
      const std::vector<char> held(1000, 1);
      seen.store(held[999], std::memory_order_relaxed);
    });
    t.join();
    const int after = heaps();
    std::printf("arenas before the host thread %d, after %d\n", before, after);
    return after > 1 && seen.load() == 1 ? 0 : 1;
  }
  std::fprintf(stderr, "usage: %s none|alive|destroyed|arenas\n", argv[0]);
  return 2;
}
