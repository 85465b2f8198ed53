// The last-level cache that the process's processors see, read from the
// kernel's description of each processor's caches (cpuN/cache/indexM/ under
// /sys/devices/system/cpu: level, type, size, shared_cpu_list). Not sysconf:
// glibc's _SC_LEVEL3_CACHE_SIZE reported 384 MiB on a machine whose L3 is
// 32 MiB.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>

namespace velmor::parallel {

// The last-level cache assumed where the system says nothing: a guess between
// the 8 to 32 MiB that one socket's L3 holds on most machines in use.
inline constexpr std::size_t default_last_level_cache = std::size_t{16} << 20;

// The bytes of the last-level cache that every processor of `cpus` sees,
// under `root` laid out as /sys/devices/system/cpu. A processor's is the size
// of its highest-level data or unified cache (instruction caches are not
// counted); over the set, the smallest (processors of sockets with different
// caches get the one that fits all). A processor whose cache files are
// missing or unreadable (an entry whose level or type cannot be read, a top
// data or unified entry without a positive size) is left out; no value when
// none is left. Sizes as the kernel writes them: "32768K", also "M", "G" or
// bytes alone. The processors listed in shared_cpu_list of a cache already read
// are not read again: on one socket one processor's few files cover the
// whole set.
[[nodiscard]] std::optional<std::size_t> last_level_cache(const std::filesystem::path& root,
                                                          std::span<const unsigned> cpus);

// The same for the processors of this process's affinity mask under
// /sys/devices/system/cpu; default_last_level_cache where nothing can be read.
// Reads the files of one processor a socket at each call (72 us on a machine
// of one socket: see the body), so nothing is kept that could go stale.
[[nodiscard]] std::size_t last_level_cache() noexcept;

}  // namespace velmor::parallel
