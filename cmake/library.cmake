# libvelmor: the engine (the team of threads and the envelope tree) and its
# public face, include/velmor/velmor.hpp. Built three times from the same
# sources: velmor_static (libvelmor.a), which velmor and velmor-mpi link, so
# that the programs keep their speed; velmor_shared (libvelmor.so.1), built as
# position-independent code, whose only exported symbols are the header's; and
# velmor_pic, position-independent and static, its symbols hidden, which the
# Python module carries inside itself (cmake/python.cmake).

# On a multiarch system (Debian) the libraries and their package files go
# into lib/TRIPLET below any prefix, where the loader, pkg-config's
# cross-compilation wrapper and find_package look: the same for a package
# under /usr as for an install under /usr/local or $HOME/.local. Another
# place with -DCMAKE_INSTALL_LIBDIR=... A build configured before this was
# so holds GNUInstallDirs' own `lib` in its cache (with GNUInstallDirs' mark
# beside it and not this file's): that `lib` is replaced, once.
if(CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version AND NOT DEFINED CACHE{VELMOR_LIBDIR_CHOSEN})
  if(NOT DEFINED CMAKE_INSTALL_LIBDIR
     OR (DEFINED CACHE{_GNUInstallDirs_LAST_CMAKE_INSTALL_PREFIX} AND CMAKE_INSTALL_LIBDIR STREQUAL "lib"))
    set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (lib)" FORCE)
  endif()
  set(VELMOR_LIBDIR_CHOSEN ON CACHE INTERNAL "cmake/library.cmake has chosen the libraries' directory")
endif()
include(GNUInstallDirs)

# The header's version macros are the project's version.
file(STRINGS ${PROJECT_SOURCE_DIR}/include/velmor/velmor.hpp velmor_version_lines
     REGEX "^#define VELMOR_VERSION_(MAJOR|MINOR|PATCH) ")
string(REGEX REPLACE "[^;]*MAJOR ([0-9]+);[^;]*MINOR ([0-9]+);[^;]*PATCH ([0-9]+)" "\\1.\\2.\\3"
       velmor_header_version "${velmor_version_lines}")
if(NOT velmor_header_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "include/velmor/velmor.hpp says version ${velmor_header_version}, the project ${PROJECT_VERSION}")
endif()

# The envelope first: its longest compiles start first (sources.cmake).
set(velmor_library_sources ${VELMOR_ENVELOPE_SOURCES} ${VELMOR_PARALLEL_SOURCES} ${VELMOR_LIBRARY_SOURCES})

add_library(velmor_static STATIC ${velmor_library_sources})
add_library(velmor_shared SHARED ${velmor_library_sources})
add_library(velmor_pic STATIC EXCLUDE_FROM_ALL ${velmor_library_sources})
foreach(target velmor_static velmor_shared velmor_pic)
  # In the tree the engine's own headers (src/) are visible to the programs and
  # tests that link the library; installed, only the public header is.
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
                                              $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                              $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${target} PUBLIC cxx_std_20)
  velmor_use_threads(${target})
endforeach()
set_target_properties(velmor_static PROPERTIES OUTPUT_NAME velmor EXPORT_NAME velmor_static)
set_target_properties(velmor_shared PROPERTIES
  OUTPUT_NAME velmor EXPORT_NAME velmor
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
# Only the public face is exported: the engine's symbols stay inside.
target_link_options(velmor_shared PRIVATE
  "LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/libvelmor.map")
set_property(TARGET velmor_shared APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/libvelmor.map)
# The module's own engine: nothing of it is exported from the module.
set_target_properties(velmor_pic PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden
                                            VISIBILITY_INLINES_HIDDEN ON)
add_library(velmor::velmor ALIAS velmor_shared)
add_library(velmor::velmor_static ALIAS velmor_static)

# The engine's parts under the names the tests, benchmarks and fuzz targets
# link: both are the static library.
add_library(velmor_parallel INTERFACE)
target_link_libraries(velmor_parallel INTERFACE velmor_static)
add_library(velmor_envelope INTERFACE)
target_link_libraries(velmor_envelope INTERFACE velmor_static)
