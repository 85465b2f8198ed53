# Installing velmor like any Unix tool: the program in bin/, its manual page in
# share/man/man1/, its bash completion, and CPack's Debian package of them.
# `cmake --install BUILD` installs every component that was built: these,
# the library's (cmake/library_install.cmake), velmor-mpi and the Python
# module.
include(GNUInstallDirs)

install(TARGETS velmor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Its manual page, gzipped (cmake/man.cmake).
include(${PROJECT_SOURCE_DIR}/cmake/man.cmake)
velmor_man_page(velmor.1 Unspecified)

# bash completion, where bash-completion looks for it on demand.
install(FILES ${PROJECT_SOURCE_DIR}/completion/velmor.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME velmor)

# The Debian package: `cpack` in the build directory writes
# velmor_<version>_<arch>.deb there, installing under /usr.
set(VELMOR_PACKAGE_CONTACT "velmor maintainers <maintainers@velmor.invalid>"
    CACHE STRING "Maintainer of the Debian package, as 'Name <address>'")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VELMOR_PACKAGE_CONTACT})
# Each package's description is its component's, its first line the
# synopsis; CPack would put one summary before every package's, so the
# summary is left empty.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_DESCRIPTION
    "velmor reads n lines, each given by an intercept and a slope, and queries
'l r k' from velmor.in in the current directory, and writes to velmor.out
for each query the smallest value at x = k - 1 among lines l to r. It builds
once a segment tree whose nodes keep the lower envelope of their lines, then
answers every query from O(log n) nodes.")
set(CPACK_COMPONENT_UNSPECIFIED_DESCRIPTION
    "range-minimum queries over lines, answered exactly\n${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A package's binaries are stripped; the installed tree keeps them as built
# (`cmake --install --strip` strips there too).
set(CPACK_STRIP_FILES ON)
# Directories in the package are 0755 whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The Depends field (libc6, libstdc++6, libgcc-s1) is worked out from the binary
# by dpkg-shlibdeps, which CPack runs with the help of file(1); where either is
# missing the package is built with no Depends field.
find_program(VELMOR_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(VELMOR_FILE file)
mark_as_advanced(VELMOR_DPKG_SHLIBDEPS VELMOR_FILE)
if(VELMOR_DPKG_SHLIBDEPS AND VELMOR_FILE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  message(STATUS "dpkg-shlibdeps or file not found: the Debian package will have no Depends field")
endif()

# What every package carries in share/doc: its copyright and changelog.
include(${PROJECT_SOURCE_DIR}/cmake/debian.cmake)

include(CPack)
