// The threads a run can afford: one for a small velmor.in, and under a limit
// on the address space (RLIMIT_AS) the most whose memory fits, once before
// the tree is built and again for the answers once it is. Pure arithmetic
// over what the run hands in (velmor.in's size and line count, the address
// space left, the processors, each layer's bound): nothing here looks at the
// process or the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "envelope/types.hpp"

namespace velmor {

// What a slot of the query stages holds a query: the query and its answer
// (and, asked which line, its line: layer_bounds::slot).
inline constexpr std::size_t slot_bytes_a_query = sizeof(query) + sizeof(std::int64_t);

// The most memory each layer of a run holds, as the layer itself bounds it.
// program_layers() gives the program's; a test gives figures of its own.
struct layer_bounds {
  // read_lines' vectors for n lines.
  std::size_t (*lines)(std::size_t n);
  // The tree of n lines beside its lines, whatever the lines.
  std::size_t (*tree)(std::size_t n);
  // velmor.in's reader on a team of `threads` (windows on more than one).
  std::size_t (*input)(unsigned threads);
  // The output's text on a team of `threads`.
  std::size_t (*output)(unsigned threads);
  // `sweeps` sweeps of a tree of `nodes` nodes, with what batches of up to
  // `batch` queries are sorted in.
  std::size_t (*sweeps)(std::size_t nodes, std::size_t batch, unsigned sweeps);
  // Each thread's own beside the first: its stack and the thread library's.
  std::size_t thread;
  // A slot of the query stages, a query: the query, its answer and, asked
  // which line, its line.
  std::size_t slot = slot_bytes_a_query;
};

// The bounds of the program's layers: read_lines_bytes, tree_bytes_bound,
// input_bytes, output::bytes_bound, parallel_sweep::bytes_bound and
// parallel::thread_bytes; with `which`, the sweeps' and the slots' with the
// answers' lines.
[[nodiscard]] layer_bounds program_layers(bool which = false) noexcept;

// velmor.in as the sizing sees it.
struct input_size {
  // Its size, for a regular file; none for a FIFO, a device or a terminal,
  // which have no bound.
  std::optional<std::uint64_t> regular_bytes;
  // Its first token, the line count, where it was read ahead; none where it
  // was not, or was no number.
  std::optional<std::int64_t> line_count;
};

// The most threads, 2 to `threads`, whose bound need(k) fits in `left` bytes
// with the allocator's own beside it (the pieces it cannot give back, the
// run's small allocations: a sixteenth of the need and 16 MiB); 1 when none
// does.
template <class Need>
[[nodiscard]] unsigned most_that_fit(unsigned threads, std::size_t left, Need need) {
  for (unsigned k = threads; k > 1; --k) {
    const std::size_t bytes = need(k);
    if (bytes + bytes / 16 + (std::size_t{16} << 20) <= left) return k;
  }
  return 1;
}

// The threads a run of `threads` gets: one for a regular velmor.in smaller
// than `small` bytes, where threads cost more than they save.
[[nodiscard]] unsigned threads_for(const input_size& in, unsigned threads, std::uint64_t small) noexcept;

// The threads, up to `threads` and never more than `processors`, that a run
// can start before its tree is built with `left` bytes of address space left
// (none: no limit, and the threads are all it gets). velmor.in's size and
// line count (the count read ahead, else a line to every 4 bytes: "0 0" and
// a space) bound what the run needs on k threads, whatever the lines and
// queries: the lines and the tree as an envelope's, a sweep each over the
// most nodes of either shape the tree may take, the slots for two batches,
// the input's and the output's buffers, the threads' own. The run
// gets the most threads whose bound fits, one if none does: under a tight
// limit -j N runs as -j 1 does. A velmor.in that is no regular file has no
// bound: one thread.
[[nodiscard]] unsigned threads_within_memory(const input_size& in, unsigned threads, unsigned processors,
                                             std::optional<std::size_t> left, const layer_bounds& layers);

// The threads that answer once the tree is built: a team of `built` threads
// built it (what threads_within_memory gave, or fewer that could start), a
// run of `threads` (after threads_for) on `processors`; the tree has `nodes`
// nodes and its batches `batch` queries; `left` bytes are left now (none: no
// limit). The team is sized again, whatever its size: the most threads, up
// to `threads` and `processors`, whose answers (a sweep each, the slots for
// two batches, the threads' own) fit in what is left, and never fewer than
// `built`, whose answers the bound before the build counted, for the worst
// tree, beside everything else. So a tree smaller than the worst leaves room
// for more threads, and for a team of any size more room never gives fewer.
[[nodiscard]] unsigned answer_threads_within_memory(unsigned built, unsigned threads, unsigned processors,
                                                    std::optional<std::size_t> left, std::size_t nodes,
                                                    std::size_t batch, const layer_bounds& layers);

}  // namespace velmor
