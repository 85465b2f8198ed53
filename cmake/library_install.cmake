# libvelmor installed as a CMake package (velmorConfig.cmake: velmor::velmor,
# the shared library, and velmor::velmor_static) and a pkg-config file, in
# two components, each a Debian package of its own: `lib` (libvelmor1, the
# shared library) and `dev` (libvelmor-dev: the header, the static library,
# the link and the package files). Both are in the default install, as every
# component is (`cmake --install BUILD` installs all that was built);
# `--component lib` or `dev` installs one alone.
include(CMakePackageConfigHelpers)

set(VELMOR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/velmor)

install(TARGETS velmor_shared velmor_static EXPORT velmorTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/include/velmor/velmor.hpp
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velmor COMPONENT dev)
install(EXPORT velmorTargets NAMESPACE velmor:: DESTINATION ${VELMOR_CMAKE_DIR} COMPONENT dev)

# The static library needs oneTBB where velmor was built with it.
if(TBB_FOUND)
  set(VELMOR_NEEDS_TBB ON)
  set(VELMOR_PC_REQUIRES_PRIVATE "Requires.private: tbb")
else()
  set(VELMOR_NEEDS_TBB OFF)
  set(VELMOR_PC_REQUIRES_PRIVATE "")
endif()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/velmorConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/package/velmorConfig.cmake INSTALL_DESTINATION ${VELMOR_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/velmorConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/velmorConfig.cmake ${PROJECT_BINARY_DIR}/package/velmorConfigVersion.cmake
        DESTINATION ${VELMOR_CMAKE_DIR} COMPONENT dev)

# pkg-config: the prefix found from the file's own place, so that the file
# is right wherever the tree is installed.
set(VELMOR_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH VELMOR_PC_TO_PREFIX /prefix/${VELMOR_PC_DIR} /prefix)
string(REGEX REPLACE "/$" "" VELMOR_PC_TO_PREFIX "${VELMOR_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/velmor.pc.in ${PROJECT_BINARY_DIR}/package/velmor.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/velmor.pc DESTINATION ${VELMOR_PC_DIR} COMPONENT dev)

# The Debian packages of the library, beside velmor's (the component
# Unspecified) and velmor-mpi's: libvelmor1 (`lib`), libvelmor-dev (`dev`)
# and, where the module is built, python3-velmor (`python`, cmake/python.cmake).
set(CPACK_DEB_COMPONENT_INSTALL ON)
list(APPEND CPACK_COMPONENTS_ALL Unspecified lib dev)
if(VELMOR_PYTHON)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
list(REMOVE_DUPLICATES CPACK_COMPONENTS_ALL)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME velmor)
set(CPACK_DEBIAN_UNSPECIFIED_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_LIB_PACKAGE_NAME libvelmor1)
set(CPACK_DEBIAN_LIB_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_LIB_DESCRIPTION
    "range-minimum queries over lines: shared library
libvelmor answers, for ranges of lines given by an intercept and a slope,
the smallest value at x, exactly, from an index built once, on threads.")
# The shlibs file that lets dpkg-shlibdeps name libvelmor1 for a program
# linked with libvelmor.so.1: a program built against this version needs at
# least it (the header's symbols only grow within a major version).
# (CPack asks this of every package, not one: the others hold no library
# with a SONAME, so they get no shlibs file.) CPack reads the libraries with
# file(1) and readelf: without either, no shlibs file.
find_program(VELMOR_FILE file)
find_program(VELMOR_READELF readelf)
mark_as_advanced(VELMOR_FILE VELMOR_READELF)
if(VELMOR_FILE AND VELMOR_READELF)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
else()
  message(STATUS "file or readelf not found: libvelmor1 will have no shlibs file")
endif()
# The loader's cache is refreshed by dpkg's ldconfig trigger (the triggers
# file), not by maintainer scripts: CPack writes a postinst and a postrm that
# call ldconfig wherever none is given among these files, so both are given
# by name, in a directory where neither exists, which leaves the package
# without either (CPack says that it adds no such file: "missing file").
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/cmake/debian/triggers
    ${PROJECT_BINARY_DIR}/debian/none/postinst ${PROJECT_BINARY_DIR}/debian/none/postrm)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvelmor-dev)
set(CPACK_DEBIAN_DEV_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# The link and the static library need no shared library of their own but
# libvelmor1's; the static library oneTBB where it is built with it.
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libvelmor1 (= ${PROJECT_VERSION})")
if(TBB_FOUND)
  string(APPEND CPACK_DEBIAN_DEV_PACKAGE_DEPENDS ", libtbb-dev")
endif()
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "range-minimum queries over lines: development files
The C++ header velmor/velmor.hpp, the static library libvelmor.a, the link
libvelmor.so, and the files that find_package(velmor) and pkg-config read.")
