/*
 * Ties MPI's start and end to one object's life, and settles by a single reduction which process's
 * failure the job reports.
 */
#include "mpi/job.hpp"

#include <mpi.h>

#include <cstdio>

namespace velmor::mpi {

job::job(int& argc, char**& argv) {
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
  MPI_Comm_size(MPI_COMM_WORLD, &size_);
  MPI_Comm local = MPI_COMM_NULL;
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, rank_, MPI_INFO_NULL, &local);
  MPI_Comm_size(local, &local_size_);
  // Only the group's size is kept.
  MPI_Comm_free(&local);
}

job::~job() { MPI_Finalize(); }

std::int64_t agree(const job& j, const problem& mine, bool tell) {
  struct {
    long key;
    int rank;
  } in{static_cast<long>(mine.key), j.rank()}, out{};
  // MPI_LONG_INT pairs a C long with an int, so the key must fit a long unchanged.
  static_assert(sizeof(long) == sizeof(std::int64_t));
  MPI_Allreduce(&in, &out, 1, MPI_LONG_INT, MPI_MINLOC, MPI_COMM_WORLD);
  // With no failure all keys equal none and MINLOC still names rank 0, hence the key test.
  if (tell && out.key != problem::none && out.rank == j.rank()) {
    std::fprintf(stderr, "%s\n", mine.line.c_str());
    std::fflush(stderr);
  }
  return out.key;
}

}  // namespace velmor::mpi
