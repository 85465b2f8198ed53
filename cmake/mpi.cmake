# velmor-mpi: velmor as an MPI job, built where MPI (Debian's libopenmpi-dev)
# is found; velmor itself never links MPI. Installed as the CPack component
# `mpi`, a Debian package of its own (velmor-mpi), so that velmor's package
# needs no MPI.
find_package(MPI QUIET COMPONENTS CXX)
if(NOT MPI_CXX_FOUND)
  message(NOTICE "MPI not found: velmor-mpi is not built (Debian: apt-get install libopenmpi-dev openmpi-bin)")
  set(VELMOR_MPI OFF)
  return()
endif()
message(STATUS "MPI ${MPI_CXX_VERSION} found: velmor-mpi is built")
set(VELMOR_MPI ON)

add_executable(velmor-mpi ${VELMOR_MPI_SOURCES})
target_link_libraries(velmor-mpi PRIVATE velmor_io MPI::MPI_CXX)
target_compile_definitions(velmor-mpi PRIVATE VELMOR_VERSION="${PROJECT_VERSION}")
