#include "parallel/caches.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace velmor::parallel {
namespace {

// A file of the cache description as its one line, trailing white space
// dropped; no value when it cannot be read. The files are a few bytes (a
// shared_cpu_list of a large machine a few hundred): more than 4 KiB is no
// such file.
//
// Read with open(2) and read(2), not a stream: a stream's first use sets up
// its locale, which added about 1 MiB to the peak of a run on 10^5 lines
// (14,484 kB against 13,472 with no file read).
std::optional<std::string> read_value(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  constexpr std::size_t most = 4096;
  std::string text(most + 1, '\0');
  std::size_t got = 0;
  bool failed = false;
  while (got < text.size()) {
    const ssize_t r = ::read(fd, text.data() + got, text.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) failed = true;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  ::close(fd);
  if (failed || got > most) return std::nullopt;
  text.resize(got);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

// An unsigned number that is all of `text`.
template <class T>
std::optional<T> whole_number(std::string_view text) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

// A size as the kernel writes it: "32768K", also "32M", "1G" or bytes alone.
// No value for anything else, for 0 and for what does not fit.
std::optional<std::size_t> parse_size(std::string_view text) {
  unsigned shift = 0;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K':
        shift = 10;
        break;
      case 'M':
        shift = 20;
        break;
      case 'G':
        shift = 30;
        break;
      default:
        break;
    }
    if (shift > 0) text.remove_suffix(1);
  }
  const std::optional<std::uint64_t> count = whole_number<std::uint64_t>(text);
  if (!count || *count == 0 || *count > (UINT64_MAX >> shift)) return std::nullopt;
  const std::uint64_t bytes = *count << shift;
  if (bytes > SIZE_MAX) return std::nullopt;
  return static_cast<std::size_t>(bytes);
}

// The processors [first, last] of one item of a list.
struct cpu_range {
  unsigned first = 0;
  unsigned last = 0;
};

// A processor list as the kernel writes it: "0-7,16-23", "3", "0,2,4".
std::optional<std::vector<cpu_range>> parse_cpu_list(std::string_view text) {
  std::vector<cpu_range> ranges;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const std::size_t dash = item.find('-');
    const std::optional<unsigned> first = whole_number<unsigned>(item.substr(0, dash));
    const std::optional<unsigned> last =
        dash == std::string_view::npos ? first : whole_number<unsigned>(item.substr(dash + 1));
    if (!first || !last || *last < *first) return std::nullopt;
    ranges.push_back({*first, *last});
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
    if (text.empty()) return std::nullopt;  // a trailing comma
  }
  if (ranges.empty()) return std::nullopt;
  return ranges;
}

// One processor's last-level cache: its size, and the processors that share
// it (none when the list cannot be read).
struct cache_seen {
  std::size_t bytes = 0;
  std::vector<cpu_range> shared;
};

// What an entry's level and type say: its level, and whether it holds data
// (a data or unified cache, not an instruction cache); no value when either
// cannot be read.
struct entry_kind {
  unsigned level = 0;
  bool data = false;
};

std::optional<entry_kind> read_kind(const std::filesystem::path& entry) {
  const std::optional<std::string> level_text = read_value(entry / "level");
  const std::optional<std::string> type = read_value(entry / "type");
  if (!level_text || !type) return std::nullopt;
  const std::optional<unsigned> level = whole_number<unsigned>(*level_text);
  if (!level || *level == 0) return std::nullopt;
  if (*type == "Instruction") return entry_kind{*level, false};
  if (*type == "Data" || *type == "Unified") return entry_kind{*level, true};
  return std::nullopt;
}

// The smallest of these caches of one level (two data or unified caches on
// one level, which no machine seen has, count as the smaller) and who shares
// it; no value when a size cannot be read.
std::optional<cache_seen> smallest_of(const std::vector<std::filesystem::path>& entries) {
  std::optional<cache_seen> seen;
  for (const std::filesystem::path& entry : entries) {
    const std::optional<std::string> size_text = read_value(entry / "size");
    const std::optional<std::size_t> bytes = size_text ? parse_size(*size_text) : std::nullopt;
    if (!bytes) return std::nullopt;
    if (seen && seen->bytes <= *bytes) continue;
    const std::optional<std::string> list = read_value(entry / "shared_cpu_list");
    std::optional<std::vector<cpu_range>> shared = list ? parse_cpu_list(*list) : std::nullopt;
    seen = cache_seen{*bytes, shared ? std::move(*shared) : std::vector<cpu_range>{}};
  }
  return seen;
}

// The highest-level data or unified cache of processor `cpu`; no value when
// an entry's level or type cannot be read, there is no such cache, or its
// size cannot be read.
std::optional<cache_seen> cpu_cache(const std::filesystem::path& root, unsigned cpu) {
  const std::filesystem::path dir = root / ("cpu" + std::to_string(cpu)) / "cache";
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  // The highest level seen so far, and its entries.
  unsigned top = 0;
  std::vector<std::filesystem::path> at_top;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (!it->path().filename().string().starts_with("index")) continue;
    const std::optional<entry_kind> kind = read_kind(it->path());
    if (!kind) return std::nullopt;
    if (!kind->data || kind->level < top) continue;
    if (kind->level > top) at_top.clear();
    top = kind->level;
    at_top.push_back(it->path());
  }
  if (ec || at_top.empty()) return std::nullopt;
  return smallest_of(at_top);
}

// The processors of this process's affinity mask, in order; none when it
// cannot be read. A mask larger than cpu_set_t (more than CPU_SETSIZE
// processors) is asked for again with twice the room.
std::vector<unsigned> affinity_cpus() {
  struct cpu_set_free {
    void operator()(cpu_set_t* set) const noexcept { CPU_FREE(set); }
  };
  constexpr int most = 1 << 20;
  for (int count = CPU_SETSIZE; count <= most; count *= 2) {
    const std::unique_ptr<cpu_set_t, cpu_set_free> set(CPU_ALLOC(count));
    if (set == nullptr) return {};
    const std::size_t size = CPU_ALLOC_SIZE(count);
    CPU_ZERO_S(size, set.get());
    if (::sched_getaffinity(0, size, set.get()) == 0) {
      std::vector<unsigned> cpus;
      for (int cpu = 0; cpu < count; ++cpu) {
        if (CPU_ISSET_S(cpu, size, set.get())) cpus.push_back(static_cast<unsigned>(cpu));
      }
      return cpus;
    }
    if (errno != EINVAL) return {};
  }
  return {};
}

}  // namespace

std::optional<std::size_t> last_level_cache(const std::filesystem::path& root, std::span<const unsigned> cpus) {
  std::vector<unsigned> left(cpus.begin(), cpus.end());
  std::sort(left.begin(), left.end());
  left.erase(std::unique(left.begin(), left.end()), left.end());
  std::vector<bool> covered(left.size(), false);
  std::optional<std::size_t> smallest;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (covered[i]) continue;
    covered[i] = true;
    const std::optional<cache_seen> seen = cpu_cache(root, left[i]);
    if (!seen) continue;
    smallest = smallest ? std::min(*smallest, seen->bytes) : seen->bytes;
    // The processors that share this cache see the same: not read again.
    for (const cpu_range r : seen->shared) {
      const auto from = std::lower_bound(left.begin(), left.end(), r.first);
      const auto to = std::upper_bound(from, left.end(), r.last);
      std::fill(covered.begin() + (from - left.begin()), covered.begin() + (to - left.begin()), true);
    }
  }
  return smallest;
}

// A call reads the mask and one processor's files a socket: 72 us on a
// machine of one socket (15 processors, cpu0's four entries), measured by
// the `last_level_cache` benchmark of velmor-micro pinned to one core; nearly
// all of it the kernel's, about 5 us a file opened and read (std::ifstream
// adds about 1 us a file to open/read/close: not worth a reader of its own).
std::size_t last_level_cache() noexcept {
  try {
    const std::vector<unsigned> cpus = affinity_cpus();
    return last_level_cache("/sys/devices/system/cpu", cpus).value_or(default_last_level_cache);
  } catch (...) {
    // Out of memory for a path: nothing read.
    return default_last_level_cache;
  }
}

}  // namespace velmor::parallel
