# libvelmor installed as a CMake package (velmorConfig.cmake: velmor::velmor,
# the shared library, and velmor::velmor_static) and a pkg-config file, in
# two components, each a Debian package of its own: `lib` (libvelmor1, the
# shared library) and `dev` (libvelmor-dev: the header, the static library,
# the link and the package files). Neither is in the default install, which
# stays velmor's program alone: `cmake --install BUILD --component lib`, then
# `--component dev`.
include(CMakePackageConfigHelpers)

set(VELMOR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/velmor)

install(TARGETS velmor_shared velmor_static EXPORT velmorTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev EXCLUDE_FROM_ALL
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/include/velmor/velmor.hpp
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velmor COMPONENT dev EXCLUDE_FROM_ALL)
install(EXPORT velmorTargets NAMESPACE velmor:: DESTINATION ${VELMOR_CMAKE_DIR} COMPONENT dev EXCLUDE_FROM_ALL)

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
        DESTINATION ${VELMOR_CMAKE_DIR} COMPONENT dev EXCLUDE_FROM_ALL)

# pkg-config: the prefix found from the file's own place, so that the file
# is right wherever the tree is installed.
set(VELMOR_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH VELMOR_PC_TO_PREFIX /prefix/${VELMOR_PC_DIR} /prefix)
string(REGEX REPLACE "/$" "" VELMOR_PC_TO_PREFIX "${VELMOR_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/velmor.pc.in ${PROJECT_BINARY_DIR}/package/velmor.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/velmor.pc DESTINATION ${VELMOR_PC_DIR} COMPONENT dev EXCLUDE_FROM_ALL)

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
    "velmor's engine as a shared library: range-minimum queries over lines
libvelmor answers, for ranges of lines given by an intercept and a slope,
the smallest value at x, exactly, from an index built once, on threads.")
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
    "velmor's engine as a library: the header, the static library, CMake and pkg-config files
The C++ header velmor/velmor.hpp, libvelmor.a, and the files that
find_package(velmor) and pkg-config read.")
