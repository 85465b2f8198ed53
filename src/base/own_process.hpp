// What velmor's programs set for their own process, from their entry points:
// never the library's to set, which runs in a host's process.
#pragma once

#include <malloc.h>

namespace velmor {

// The allocator keeps one arena for all threads: velmor's threads allocate
// little, and never in the hot loops, and an arena each reserves 64 MiB of
// address space a thread (under `ulimit -v`, 585 MB for -j 8 on 10^6 random
// lines against 325 MB for -j 1). Also for a run on one thread, which has
// the one arena anyway. The workers' small stacks are set by the run's
// teams (parallel::process_of::program), made only once the run knows it
// uses threads: set here, oneTBB's set-up took 2.6 MB of address space, and
// -j 8 would fail under a limit where -j 1 runs.
inline void set_up_own_process() noexcept { mallopt(M_ARENA_MAX, 1); }

}  // namespace velmor
