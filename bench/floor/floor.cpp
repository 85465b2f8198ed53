// velmor-floor: velmor's whole run without the tree, the floor that a run's
// time is held against. velmor.in read by velmor's own input (in windows on
// the threads for a regular file), the queries in batches through the same
// overlapped stages, each answered by a number from a table of 1024 values
// (the lines' intercepts, indexed by x mod 1024: it stays in the L1 cache)
// and written by velmor's own output into the replacement of velmor.out, in
// the current directory, committed at the end. Its velmor.out is not velmor's.
//
// usage: velmor-floor [-j N] [INPUT]   (N as velmor's: 0 for every processor)
//
// Batches are of batch_size_most(n) queries: the most velmor's batch_size
// gives for n lines, what it gives a tree whose hulls hold 4 times that many
// entries or more (the envelope's lines); a tree of short hulls (random
// lines) gets smaller batches, so the floor's are never smaller than
// velmor's. The team is the threads asked for (one for a small velmor.in, as
// velmor), not sized under a limit on the address space as velmor's is.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/own_process.hpp"
#include "envelope/sweep.hpp"
#include "envelope/types.hpp"
#include "parallel/parallel.hpp"
#include "reading/input.hpp"
#include "run/overlap.hpp"
#include "run/run.hpp"
#include "writing/output.hpp"

namespace {

using velmor::query;

// The table's size: a power of two, 8 KiB of values.
constexpr std::size_t table_size = 1024;

// Lookups a part of the team takes at least. Not tuned: they are 0.65% of
// the floor's run at -j 1 on `velmor-gen random 1000000 10000000 1` (perf
// record -e cpu-clock, pinned to one core), however they are split.
constexpr std::size_t lookup_grain = std::size_t{1} << 15;

// The table: the intercepts of the first 1024 lines, over and over when
// there are fewer; 0 when there are none.
std::array<std::int64_t, table_size> make_table(std::span<const velmor::abc> line) {
  std::array<std::int64_t, table_size> table{};
  if (line.empty()) return table;
  for (std::size_t i = 0; i < table_size; ++i) table[i] = line[i % line.size()].intercept;
  return table;
}

// The stages of run_batches over two slots, as velmor's run has them: read
// into the slot, answer from the table on the team, write the answers.
class floor_stages final : public velmor::batch_stages {
 public:
  floor_stages(velmor::input& in, const std::array<std::int64_t, table_size>& table, std::size_t n, std::size_t total,
               velmor::output& out, const velmor::parallel::team& team)
      : in_(in),
        table_(table),
        out_(out),
        team_(team),
        n_(n),
        total_(total),
        cap_(std::min(total, velmor::batch_size_most(n))),
        batch_{std::vector<query>(cap_), std::vector<query>()},
        answers_{std::vector<std::int64_t>(cap_), std::vector<std::int64_t>()} {
    if (total > cap_ && velmor::slots_for(team) == 2) {
      batch_[1].resize(cap_);
      answers_[1].resize(cap_);
      overlap_ = &team;
    }
  }

  [[nodiscard]] const velmor::parallel::team& overlap() const noexcept { return *overlap_; }

  std::size_t read(std::size_t slot) override {
    const std::size_t m = std::min(cap_, total_ - done_);
    in_.read_queries(std::span(batch_[slot]).first(m), static_cast<std::int64_t>(done_ + 1), n_);
    done_ += m;
    return m;
  }
  void answer(std::size_t slot, std::size_t size) override {
    const std::span<const query> q = std::span(batch_[slot]).first(size);
    const std::span<std::int64_t> a = std::span(answers_[slot]).first(size);
    team_.for_parts(size, velmor::parallel::parts_for(size, lookup_grain, team_.size()),
                    [&](velmor::parallel::items part, std::size_t) {
                      for (std::size_t i = part.from; i < part.to; ++i)
                        a[i] = table_[static_cast<std::uint64_t>(q[i].x) % table_size];
                    });
  }
  void write(std::size_t slot, std::size_t size) override { out_.put(std::span(answers_[slot]).first(size)); }

 private:
  velmor::input& in_;
  const std::array<std::int64_t, table_size>& table_;
  velmor::output& out_;
  const velmor::parallel::team& team_;
  std::size_t n_;
  std::size_t total_;
  std::size_t cap_;
  std::size_t done_ = 0;
  std::array<std::vector<query>, 2> batch_;
  std::array<std::vector<std::int64_t>, 2> answers_;
  const velmor::parallel::team* overlap_ = &velmor::parallel::one();
};

// The floor's run, velmor's stages in order without the build.
void run_floor(const std::string& path, unsigned threads) {
  const velmor::parallel::team team(threads, velmor::parallel::process_of::program);  // as velmor's run
  velmor::input in(path, team);
  velmor::output out("velmor.out", team);
  const std::vector<velmor::abc> line = in.read_lines();
  const std::array<std::int64_t, table_size> table = make_table(line);
  const std::int32_t count = in.read_query_count();
  const std::size_t total = count > 0 ? static_cast<std::size_t>(count) : 0;
  floor_stages stages(in, table, line.size(), total, out, team);
  velmor::run_batches(stages, stages.overlap());
  out.commit();
}

// A thread count as velmor takes it: digits, 0 meaning every processor.
bool parse_threads(std::string_view text, unsigned& threads) {
  unsigned v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty() || v > 1024) return false;
  threads = v == 0 ? velmor::parallel::processors() : v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  velmor::set_up_own_process();  // as velmor's
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  unsigned threads = 1;
  std::string path = "velmor.in";
  bool named = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-j" && i + 1 < args.size() && parse_threads(args[i + 1], threads)) {
      ++i;
    } else if (!named && (args[i] == "-" || (!args[i].empty() && args[i][0] != '-'))) {
      path = args[i];
      named = true;
    } else {
      std::fputs("usage: velmor-floor [-j N] [INPUT]\n", stderr);
      return 2;
    }
  }
  // As velmor: a small regular velmor.in stays on one thread.
  if (threads > 1) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size < velmor::small_input) threads = 1;
  }
  try {
    run_floor(path, threads);
    return 0;
  } catch (const std::bad_alloc&) {
    std::fputs("velmor-floor: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmor-floor: %s\n", e.what());
  }
  return 1;
}
