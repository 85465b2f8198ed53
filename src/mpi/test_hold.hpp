// A hook for tests only: with VELMOR_MPI_TEST_HOLD=WHERE:PATH, the first
// process, on reaching the point `where`, makes PATH and waits until it is
// gone, up to a minute, so that a test can act on the job (interrupt it, take
// a host away) at a point it knows. The points:
//   "answering"      the first round's answers written, more rounds to come;
//   "before-commit"  every answer written and every part closed, the rename
//                    not begun;
//   "after-commit"   the output replaced;
//   "failed"         the job failed and MPI is closed: the process is about
//                    to exit (while the others exit, and mpirun ends it).
// Without the variable, or at any other point, it returns at once.
#pragma once

#include <string_view>

namespace velmor::mpi {

void hold_for_test(std::string_view where);

}  // namespace velmor::mpi
