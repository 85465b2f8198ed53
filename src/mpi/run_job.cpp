#include "mpi/run_job.hpp"

#include <fcntl.h>
#include <mpi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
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

void open_input_file(const std::string& path, input_file& in, problem& mine) {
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
std::string share_name(std::string name) {
  std::uint64_t size = name.size();
  MPI_Bcast(&size, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
  name.resize(size);
  MPI_Bcast(name.data(), static_cast<int>(size), MPI_CHAR, 0, MPI_COMM_WORLD);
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

// The job as its phases, in order, and what they leave for the phases after
// them. A phase sets its failures in `mine`; the next runs only once every
// process has agreed that no process failed (run_job), so a phase is a
// member here and a line in `phases`.
class job_phases {
 public:
  job_phases(const job& j, interruptions& interrupted, const run_files& files, const job_options& options)
      : j_(j), interrupted_(interrupted), files_(files), options_(options) {}

  // velmor.in opened first, then velmor.out, as velmor does: a missing
  // velmor.in is told before a protected velmor.out.
  void open_input() { open_input_file(files_.in, in_, mine); }

  // The first process makes the new file.
  void make_output() {
    if (j_.rank() != 0) return;
    if (!replaceable(files_.out)) {
      mine.set(problem::other, "velmor-mpi: cannot write " + files_.out +
                                   ": not a regular file (a job writes a new file beside it, then renames it)");
      return;
    }
    keeping_failures(mine, "out of memory",
                     [&] { interrupted_.make([&] { return out_.emplace(files_.out, options_.sync).name(); }); });
  }

  // The others open it by the name the first shares.
  void open_output() {
    const std::string name = share_name(j_.rank() == 0 ? out_->name() : std::string());
    if (j_.rank() != 0) keeping_failures(mine, "out of memory", [&] { out_.emplace(files_.out, name, options_.sync); });
  }

  // The team and the progress line; the tokens that begin in this
  // process's share of the bytes, counted.
  void count_tokens() {
    team_.emplace(options_.threads, parallel::process_of::program);  // the job owns its process
    tracker_.emplace(options_.progress && j_.rank() == 0);
    tracker_->enter(progress::stage::reading);
    const auto procs = static_cast<std::uint64_t>(j_.size());
    const auto me = static_cast<std::uint64_t>(j_.rank());
    keeping_failures(mine, "out of memory", [&] {
      census_ = count_share(files_.in, in_.fd, share_begin(in_.size, procs, me), share_begin(in_.size, procs, me + 1));
    });
  }

  // The censuses gathered; the line count, read by the first process.
  void count_lines() {
    index_.emplace(j_, census_);
    census_ = {};
    if (j_.rank() == 0) {
      keeping_failures(mine, "out of memory", [&] { count_ = read_line_count(files_.in, in_.fd, *index_, mine); });
    }
  }

  // The slices cut where the queries fall, as a sample of them shows, and
  // the sub-queries each process is expected to answer: every process works
  // out the same. Then the lines, a slice a process, and the query count. A
  // count beyond the file fails at the file's end, as in velmor: nothing is
  // kept then.
  void read_lines() {
    n_ = static_cast<std::uint64_t>(from(0, count_));
    const query_sample sample = sample_queries(j_, files_.in, in_.fd, *index_, n_);
    sampled_ = sample.read;
    const sorted_sample sorted(sample.ranges);
    std::vector<std::uint64_t> cuts = balanced_cuts(n_, j_.size(), sorted);
    expected_ = sampled_loads(cuts, sorted);
    sl_.emplace(std::move(cuts));
    const bool whole = index_->tokens() >= 2 * n_ + 2;
    keeping_failures(mine, ("out of memory reading the lines of " + files_.in).c_str(), [&] {
      read_slice(files_.in, in_.fd, *index_, n_, sl_->lo(j_.rank()), sl_->hi(j_.rank()), j_.rank() == last(), whole,
                 line_, queries_, mine);
    });
  }

  void build_tree() {
    tracker_->enter(progress::stage::building, n_);
    keeping_failures(mine, ("out of memory building the tree of " + std::to_string(n_) + " lines").c_str(),
                     [&] { tr_ = build(std::move(line_), *team_); });
  }

  // The queries in rounds. Where velmor.in ends before the last of them,
  // they are only judged, up to its end, where the first problem is found.
  void answer() {
    const std::int64_t queries = from(last(), queries_);
    const std::uint64_t q = queries > 0 ? static_cast<std::uint64_t>(queries) : 0;
    const std::uint64_t tokens = index_->tokens();
    const bool all_there = tokens >= query_token(n_, q);
    const std::uint64_t to_read = all_there ? q : std::min(q, (tokens - query_token(n_, 0)) / 3 + 1);
    tracker_->enter(progress::stage::answering, q);
    const round_work work{
        files_.in, in_.fd,   *index_,       *sl_, n_, to_read, all_there, tr_, *team_, *out_, tracker_->answered(),
        expected_, sampled_, options_.which};
    tally_ = run_rounds(j_, work, mine);
  }

  // Every part closed (and flushed, with --sync) before the first process
  // renames the new file onto velmor.out, at the commit point.
  void close_output() {
    report_loads_for_test(j_, tally_, sl_->hi(j_.rank()) - sl_->lo(j_.rank()));
    keeping_failures(mine, "out of memory", [&] { out_->close(); });
  }

  void commit() {
    if (j_.rank() != 0) return;
    hold_for_test("before-commit");
    keeping_failures(mine, "out of memory", [&] { interrupted_.commit([&] { out_->commit(); }); });
    hold_for_test("after-commit");
  }

  // The progress line, once there is one.
  progress* tracker() noexcept { return tracker_ ? &*tracker_ : nullptr; }

  problem mine;

 private:
  int last() const noexcept { return j_.size() - 1; }

  const job& j_;
  interruptions& interrupted_;
  const run_files& files_;
  const job_options& options_;
  input_file in_;
  std::optional<shared_output> out_;
  std::optional<parallel::team> team_;
  std::optional<progress> tracker_;
  census census_;
  std::optional<token_index> index_;
  std::int64_t count_ = 0;  // the line count, on the first process
  std::uint64_t n_ = 0;
  std::uint64_t sampled_ = 0;  // queries the sample read
  std::vector<std::uint64_t> expected_;
  std::optional<slices> sl_;
  std::vector<abc> line_;
  std::int64_t queries_ = 0;  // the query count, on the last process
  tree tr_;
  round_tally tally_;
};

// The phases in order.
constexpr std::array phases = {
    &job_phases::open_input,   &job_phases::make_output, &job_phases::open_output, &job_phases::count_tokens,
    &job_phases::count_lines,  &job_phases::read_lines,  &job_phases::build_tree,  &job_phases::answer,
    &job_phases::close_output, &job_phases::commit,
};

}  // namespace

int run_job(const job& j, interruptions& interrupted, const run_files& files, const job_options& options) {
  job_phases job_run(j, interrupted, files, options);
  phase_end end(j, job_run.mine, interrupted);
  for (const auto phase : phases) {
    (job_run.*phase)();
    end.show_with(job_run.tracker());
    if (!end.agreed()) return 1;
  }
  job_run.tracker()->done();
  return 0;
}

}  // namespace velmor::mpi
