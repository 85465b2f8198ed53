# velmor-mpi: velmor as an MPI job, built where MPI (Debian's libopenmpi-dev)
# is found; velmor itself never links MPI. Installed as the CPack component
# `mpi`, a Debian package of its own (velmor-mpi), so that velmor's package
# needs no MPI.
find_package(MPI QUIET COMPONENTS CXX)
if(CMAKE_DISABLE_FIND_PACKAGE_MPI)
  message(STATUS "MPI not looked for (CMAKE_DISABLE_FIND_PACKAGE_MPI): velmor-mpi is not built")
  set(VELMOR_MPI OFF)
  return()
elseif(NOT MPI_CXX_FOUND)
  message(NOTICE "MPI not found: velmor-mpi is not built (Debian: apt-get install libopenmpi-dev openmpi-bin)")
  set(VELMOR_MPI OFF)
  return()
endif()
message(STATUS "MPI ${MPI_CXX_VERSION} found: velmor-mpi is built")
set(VELMOR_MPI ON)

add_executable(velmor-mpi ${VELMOR_MPI_SOURCES})
target_link_libraries(velmor-mpi PRIVATE velmor_io MPI::MPI_CXX)
target_compile_definitions(velmor-mpi PRIVATE VELMOR_VERSION="${PROJECT_VERSION}")

# Installed with the rest (alone: `cmake --install BUILD --component mpi`),
# with its manual page, and packaged by CPack as a Debian package of its own,
# velmor-mpi, beside velmor's (the component Unspecified, which keeps
# velmor's package as it was): velmor needs no MPI.
include(GNUInstallDirs)
install(TARGETS velmor-mpi RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT mpi)
include(${PROJECT_SOURCE_DIR}/cmake/man.cmake)
velmor_man_page(velmor-mpi.1 mpi)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified mpi)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME velmor)
set(CPACK_DEBIAN_UNSPECIFIED_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_MPI_PACKAGE_NAME velmor-mpi)
set(CPACK_DEBIAN_MPI_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_MPI_PACKAGE_SECTION science)
set(CPACK_DEBIAN_MPI_PACKAGE_RECOMMENDS openmpi-bin)
set(CPACK_COMPONENT_MPI_DESCRIPTION
    "range-minimum queries over lines as an MPI job
velmor-mpi answers velmor's range-minimum queries over lines with mpirun,
each process holding about n/P of the lines and a tree of its own, for
inputs larger than one machine's memory. velmor.out is byte for byte
velmor's.")
