# velmor's sources, relative to the project's root: one list for the program's
# build and for the fuzz build.
set(VELMOR_PARALLEL_SOURCES
  src/parallel/parallel.cpp
  src/parallel/caches.cpp)
# The longest compiles first (the walk's four parts, then position.cpp): a
# parallel build starts them in this order, and the Python module's build
# waits on the longest.
set(VELMOR_ENVELOPE_SOURCES
  src/envelope/sweep_with_line.cpp
  src/envelope/sweep_with_wide_line.cpp
  src/envelope/sweep.cpp
  src/envelope/sweep_wide.cpp
  src/envelope/position.cpp
  src/envelope/build.cpp
  src/envelope/get.cpp
  src/envelope/order.cpp
  src/envelope/batch.cpp
  src/envelope/parallel_sweep.cpp)
# The library's public face over the tree (include/velmor/velmor.hpp).
set(VELMOR_LIBRARY_SOURCES
  src/library/contract.cpp
  src/library/index.cpp
  src/library/int128.cpp
  src/library/version.cpp)
set(VELMOR_IO_SOURCES
  src/command/arguments.cpp
  src/command/usage.cpp
  src/scan/line_ends.cpp
  src/scan/file_read.cpp
  src/scan/text_buffer.cpp
  src/reading/format.cpp
  src/reading/input.cpp
  src/reading/reader.cpp
  src/reading/window_reader.cpp
  src/writing/output.cpp
  src/writing/target.cpp
  src/writing/replace.cpp
  src/base/signals.cpp
  src/base/progress.cpp
  src/run/memory.cpp
  src/run/overlap.cpp
  src/run/run.cpp)
# velmor-mpi's own sources (cmake/mpi.cmake), over the libraries above.
set(VELMOR_MPI_SOURCES
  src/mpi/main.cpp
  src/mpi/job.cpp
  src/mpi/census.cpp
  src/mpi/tokens.cpp
  src/mpi/token_index.cpp
  src/mpi/balance.cpp
  src/mpi/sample.cpp
  src/mpi/rounds.cpp
  src/mpi/shared_output.cpp
  src/mpi/interruptions.cpp
  src/mpi/test_hold.cpp
  src/mpi/run_job.cpp)
