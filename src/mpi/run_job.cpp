#include "mpi/run_job.hpp"

#include <fcntl.h>
#include <mpi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/progress.hpp"
#include "envelope/envelope.hpp"
#include "mpi/balance.hpp"
#include "mpi/census.hpp"
#include "mpi/layout.hpp"
#include "mpi/rounds.hpp"
#include "mpi/sample.hpp"
#include "mpi/shared_output.hpp"
#include "mpi/test_hold.hpp"
#include "mpi/token_index.hpp"
#include "parallel/parallel.hpp"
#include "reading/format.hpp"

namespace velmor::mpi {
namespace {

// velmor.in, open, closed at the end.
struct input_file {
  int fd = -1;
  std::uint64_t size = 0;
  input_file() = default;
  input_file(const input_file&) = delete;
  input_file& operator=(const input_file&) = delete;
  ~input_file() {
    if (fd >= 0) ::close(fd);
  }
};

// f() with its failures kept in `mine`: an exception is a failure after
// every token.
template <class F>
void keeping_failures(problem& mine, const char* out_of_memory, F&& f) {
  try {
    f();
  } catch (const std::bad_alloc&) {
    mine.set(problem::other, std::string("velmor: ") + out_of_memory);
  } catch (const std::exception& e) {
    mine.set(problem::other, std::string("velmor: ") + e.what());
  }
}

void open_input(const std::string& path, input_file& in, problem& mine) {
  // Without waiting at a FIFO for a writer: anything but a regular file is
  // refused below.
  in.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in.fd < 0) {
    mine.set(problem::other, "velmor: cannot open " + path + ": " + std::strerror(errno));
    return;
  }
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) {
    mine.set(problem::other, "velmor: cannot read " + path + ": " + std::strerror(errno));
  } else if (!S_ISREG(st.st_mode)) {
    mine.set(problem::other,
             "velmor-mpi: " + path + " is not a regular file: every process of a job reads its own part of the input");
  }
  in.size = static_cast<std::uint64_t>(st.st_size);
}

// The new file's name, from the process that made it to the others.
std::string share_name(const job& j, std::string name) {
  std::uint64_t size = name.size();
  MPI_Bcast(&size, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
  name.resize(size);
  MPI_Bcast(name.data(), static_cast<int>(size), MPI_CHAR, 0, MPI_COMM_WORLD);
  (void)j;
  return name;
}

// A number of one process, for all.
std::int64_t from(int rank, std::int64_t v) {
  MPI_Bcast(&v, 1, MPI_INT64_T, rank, MPI_COMM_WORLD);
  return v;
}

// Token t's problem, in velmor's words: at the end of the file it is the
// missing token `tokens` that velmor names.
void bad_token(problem& mine, const std::string& path, std::uint64_t t, std::uint64_t tokens, std::uint64_t n,
               const token_cursor& in, verdict got) {
  const std::uint64_t at = got == verdict::end_of_file ? tokens : t;
  const role what = role_of(at, n);
  mine.set(static_cast<std::int64_t>(at), "velmor: " + bad_token_message(path, what.what, what.index, in.seen(), got));
}

// This process's lines, [2 lo + 1, 2 hi + 1) of the tokens, and on the last
// process the query count after them. Kept only when `keep` (else judged
// alone: velmor.in ends before them).
void read_slice(const std::string& path, int fd, const token_index& index, std::uint64_t n, std::uint64_t lo,
                std::uint64_t hi, bool last, bool keep, std::vector<abc>& line, std::int64_t& queries, problem& mine) {
  const std::uint64_t first = 2 * lo + 1;
  const std::uint64_t end = 2 * hi + 1 + (last ? 1 : 0);
  if (first == end) return;
  if (keep) line.resize(hi - lo);
  token_cursor in = index.at(path, fd, first);
  for (std::uint64_t t = first; t < end; ++t) {
    const role what = role_of(t, n);
    std::int64_t v = 0;
    const verdict got = in.next(what.bits, v);
    if (got != verdict::number) {
      bad_token(mine, path, t, index.tokens(), n, in, got);
      return;
    }
    if (what.what == field::queries) {
      queries = v;
    } else if (keep) {
      abc& f = line[(t - 1) / 2 - lo];
      (what.what == field::intercept ? f.intercept : f.slope) = v;
    }
  }
}

// The line count, judged in full as velmor judges it; 0 when it is bad (set
// in `mine`).
std::int64_t read_line_count(const std::string& path, int fd, const token_index& index, problem& mine) {
  std::int64_t count = 0;
  token_cursor c = index.at(path, fd, 0);
  const verdict got = c.next(32, count);
  if (got != verdict::number) {
    bad_token(mine, path, 0, index.tokens(), 0, c, got);
    return 0;
  }
  if (count < 0) {
    mine.set(0, "velmor: " + negative_count_message(path, c.describe_last(32)));
    return 0;
  }
  return count;
}

// The end of every phase: the processes' failures agreed on, the winner's
// message printed with the progress line off the terminal. A failure
// agreed on is the job's end, and its message the last line: an
// interruption from then on says nothing.
class phase_end {
 public:
  phase_end(const job& j, const problem& mine, interruptions& interrupted)
      : j_(j), mine_(mine), interrupted_(interrupted) {}
  void show_with(progress* tracker) noexcept { tracker_ = tracker; }
  // Whether no process failed. Collective.
  [[nodiscard]] bool agreed() {
    const progress::hold quiet(tracker_);
    if (agree(j_, mine_) == problem::none) return true;
    interrupted_.quiet();
    return false;
  }

 private:
  const job& j_;
  const problem& mine_;
  interruptions& interrupted_;
  progress* tracker_ = nullptr;
};

// A hook for tests only: with VELMOR_MPI_TEST_LOADS=PATH, each process
// appends to PATH the line "rank subqueries homequeries lines work": the
// sub-queries it answered, the home queries it read, the lines it held and
// its answering work in sub-queries (answering_work), over the job.
void report_loads_for_test(const job& j, const round_tally& tally, std::uint64_t lines) {
  const char* path = std::getenv("VELMOR_MPI_TEST_LOADS");
  if (path == nullptr) return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = std::to_string(j.rank()) + ' ' + std::to_string(tally.subqueries) + ' ' +
                           std::to_string(tally.home) + ' ' + std::to_string(lines) + ' ' +
                           std::to_string(answering_work(tally.subqueries, tally.home)) + '\n';
  // One write, appended whole beside the other processes' lines; a test
  // that finds it missing fails.
  const ssize_t wrote = ::write(fd, line.data(), line.size());
  (void)wrote;
  ::close(fd);
}

}  // namespace

int run_job(const job& j, interruptions& interrupted, const run_files& files, const job_options& options) {
  const int last = j.size() - 1;
  const auto procs = static_cast<std::uint64_t>(j.size());
  const auto me = static_cast<std::uint64_t>(j.rank());
  problem mine;
  phase_end end(j, mine, interrupted);

  // velmor.in opened first, then velmor.out, as velmor does: a missing
  // velmor.in is told before a protected velmor.out.
  input_file in;
  open_input(files.in, in, mine);
  if (!end.agreed()) return 1;

  std::optional<shared_output> out;
  if (j.rank() == 0) {
    if (!replaceable(files.out)) {
      mine.set(problem::other, "velmor-mpi: cannot write " + files.out +
                                   ": not a regular file (a job writes a new file beside it, then renames it)");
    } else {
      keeping_failures(mine, "out of memory",
                       [&] { interrupted.make([&] { return out.emplace(files.out, options.sync).name(); }); });
    }
  }
  if (!end.agreed()) return 1;
  const std::string name = share_name(j, j.rank() == 0 ? out->name() : std::string());
  if (j.rank() != 0) keeping_failures(mine, "out of memory", [&] { out.emplace(files.out, name, options.sync); });
  if (!end.agreed()) return 1;

  const parallel::team team(options.threads, parallel::process_of::program);  // the job owns its process
  progress tracker(options.progress && j.rank() == 0);
  end.show_with(&tracker);
  tracker.enter(progress::stage::reading);

  // The tokens that begin in this process's share of the bytes, counted.
  std::optional<token_index> index;
  {
    census c;
    keeping_failures(mine, "out of memory", [&] {
      c = count_share(files.in, in.fd, share_begin(in.size, procs, me), share_begin(in.size, procs, me + 1));
    });
    if (!end.agreed()) return 1;
    index.emplace(j, c);
  }
  const std::uint64_t tokens = index->tokens();

  std::int64_t count = 0;
  if (j.rank() == 0) {
    keeping_failures(mine, "out of memory", [&] { count = read_line_count(files.in, in.fd, *index, mine); });
  }
  if (!end.agreed()) return 1;
  const auto n = static_cast<std::uint64_t>(from(0, count));

  // The slices cut where the queries fall, as a sample of them shows, and
  // the sub-queries each process is expected to answer: every process works
  // out the same.
  const query_sample sample = sample_queries(j, files.in, in.fd, *index, n);
  const sorted_sample sorted(sample.ranges);
  std::vector<std::uint64_t> cuts = balanced_cuts(n, j.size(), sorted);
  const std::vector<std::uint64_t> expected = sampled_loads(cuts, sorted);
  const slices sl(std::move(cuts));

  // The lines, a slice a process, and the query count. A count beyond the
  // file fails at the file's end, as in velmor: nothing is kept then.
  const bool whole = tokens >= 2 * n + 2;
  std::vector<abc> line;
  std::int64_t queries = 0;
  keeping_failures(mine, ("out of memory reading the lines of " + files.in).c_str(), [&] {
    read_slice(files.in, in.fd, *index, n, sl.lo(j.rank()), sl.hi(j.rank()), j.rank() == last, whole, line, queries,
               mine);
  });
  if (!end.agreed()) return 1;
  queries = from(last, queries);

  tracker.enter(progress::stage::building, n);
  tree tr;
  keeping_failures(mine, ("out of memory building the tree of " + std::to_string(n) + " lines").c_str(),
                   [&] { tr = build(std::move(line), team); });
  if (!end.agreed()) return 1;

  // The queries in rounds. Where velmor.in ends before the last of them, they
  // are only judged, up to its end, where the first problem is found.
  const std::uint64_t q = queries > 0 ? static_cast<std::uint64_t>(queries) : 0;
  const bool all_there = tokens >= query_token(n, q);
  const std::uint64_t to_read = all_there ? q : std::min(q, (tokens - query_token(n, 0)) / 3 + 1);
  tracker.enter(progress::stage::answering, q);
  const round_work work{files.in,           in.fd,    *index,      sl,           n, to_read, all_there, tr, team, *out,
                        tracker.answered(), expected, sample.read, options.which};
  const round_tally tally = run_rounds(j, work, mine);
  if (!end.agreed()) return 1;
  report_loads_for_test(j, tally, sl.hi(j.rank()) - sl.lo(j.rank()));

  // Every part closed (and flushed, with --sync) before the first process
  // renames the new file onto velmor.out, at the commit point.
  keeping_failures(mine, "out of memory", [&] { out->close(); });
  if (!end.agreed()) return 1;
  if (j.rank() == 0) {
    hold_for_test("before-commit");
    keeping_failures(mine, "out of memory", [&] { interrupted.commit([&] { out->commit(); }); });
    hold_for_test("after-commit");
  }
  if (!end.agreed()) return 1;
  tracker.done();
  return 0;
}

}  // namespace velmor::mpi
