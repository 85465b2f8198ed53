/*
 * Picks thread counts by arithmetic alone: a size cutoff first, then a search downwards for the
 * largest team whose summed bounds fit the address space left. The sizing before the build counts
 * every layer for the worst tree; the one after it counts only what answering adds and can only
 * raise the team.
 */
#include "run/memory.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "envelope/envelope.hpp"
#include "envelope/sweep.hpp"
#include "parallel/parallel.hpp"
#include "reading/input.hpp"
#include "writing/output.hpp"

namespace velmor {

// The unary plus turns each lambda into a plain function pointer, giving both arms of the
// conditional one type.
layer_bounds program_layers(bool which) noexcept {
  return {
      .lines = [](std::size_t n) { return read_lines_bytes(n); },
      .tree = [](std::size_t n) { return tree_bytes_bound(n); },
      .input = [](unsigned threads) { return input_bytes(threads > 1, threads); },
      .output = [](unsigned threads) { return output::bytes_bound(threads); },
      .sweeps = which ? +[](std::size_t nodes, std::size_t batch,
                            unsigned sweeps) { return parallel_sweep::bytes_bound(nodes, batch, sweeps, true); }
                      : +[](std::size_t nodes, std::size_t batch,
                            unsigned sweeps) { return parallel_sweep::bytes_bound(nodes, batch, sweeps); },
      .thread = parallel::thread_bytes(),
      .slot = slot_bytes_a_query + (which ? sizeof(std::int64_t) : 0),
  };
}

// An input without a size keeps its threads, as does any input when `small` is 0.
unsigned threads_for(const input_size& in, unsigned threads, std::uint64_t small) noexcept {
  return threads > 1 && in.regular_bytes && *in.regular_bytes < small ? 1 : threads;
}

unsigned threads_within_memory(const input_size& in, unsigned threads, unsigned processors,
                               std::optional<std::size_t> left, const layer_bounds& layers) {
  threads = std::min(threads, processors);
  // Tested before the file's kind, so without a limit a FIFO keeps its threads too.
  if (threads <= 1 || !left) return threads;
  if (!in.regular_bytes) return 1;
  const auto size = static_cast<std::size_t>(*in.regular_bytes);
  // A line takes 4 bytes at least ("0 0" and a space), a query 6.
  std::size_t n = size / 4;
  // The count can only lower n: for 1,200,000 bytes n is at most 300,000, whatever larger count
  // the file claims.
  if (in.line_count && *in.line_count >= 0) n = std::min(n, static_cast<std::size_t>(*in.line_count));
  const std::size_t batch = std::min(size / 6, batch_size_most(n));
  const std::size_t nodes = program_tree_nodes(n);
  return most_that_fit(threads, *left, [&](unsigned k) {
    return layers.lines(n) + layers.tree(n) + layers.input(k) + layers.output(k) + 2 * batch * layers.slot +
           layers.sweeps(nodes, batch, k) + (k - 1) * layers.thread;
  });
}

unsigned answer_threads_within_memory(unsigned built, unsigned threads, unsigned processors,
                                      std::optional<std::size_t> left, std::size_t nodes, std::size_t batch,
                                      const layer_bounds& layers) {
  threads = std::min(threads, processors);
  if (threads <= built || !left) return built;
  // most_that_fit gives 1 when nothing fits, so the max keeps the team at `built`.
  return std::max(built, most_that_fit(threads, *left, [&](unsigned k) {
                    return 2 * batch * layers.slot + layers.sweeps(nodes, batch, k) + (k - 1) * layers.thread;
                  }));
}

}  // namespace velmor
