// The MPI job: its processes (ranks), and the agreement that ends every phase
// so that a failure anywhere is told once, by one process, and every process
// stops. MPI is called from the main thread of each process only; the team's
// threads never call it.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

namespace velmor::mpi {

// MPI for the life of the object: MPI_Init_thread (funneled) and
// MPI_Finalize. Errors in MPI itself abort the job (MPI's default).
class job {
 public:
  job(int& argc, char**& argv);
  job(const job&) = delete;
  job& operator=(const job&) = delete;
  ~job();

  int rank() const noexcept { return rank_; }
  int size() const noexcept { return size_; }
  // The processes of the job on this machine, this one among them: they
  // share its caches.
  int on_this_machine() const noexcept { return local_size_; }

 private:
  int rank_ = 0;
  int size_ = 1;
  int local_size_ = 1;
};

// What went wrong in one process, to be agreed on by all. The key orders
// failures: a bad token's index in velmor.in, so that the first in the file
// wins; every other failure comes after every token.
struct problem {
  static constexpr std::int64_t none = std::numeric_limits<std::int64_t>::max();
  static constexpr std::int64_t other = std::int64_t{1} << 62;

  std::int64_t key = none;
  std::string line;  // the whole message, "velmor: ..." without the line end

  // Keeps the failure with the lower key.
  void set(std::int64_t k, std::string message) {
    if (k < key) {
      key = k;
      line = std::move(message);
    }
  }
  bool failed() const noexcept { return key != none; }
};

// Every process's failures agreed on: the smallest key wins (the lowest rank
// among equals), and when `tell` that process prints its line on standard
// error. Returns the winning key, problem::none when no process failed.
// Collective.
std::int64_t agree(const job& j, const problem& mine, bool tell = true);

}  // namespace velmor::mpi
