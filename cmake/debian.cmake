# What each Debian package carries in /usr/share/doc/PACKAGE, as Debian's
# policy asks: `copyright`, machine-readable (cmake/debian/copyright,
# Apache-2.0), and `changelog.gz`, the changelog of a native package (its
# version has no Debian revision), gzipped -9n like the manual pages. For
# every component packaged (CPACK_COMPONENTS_ALL, each named by
# CPACK_DEBIAN_<COMPONENT>_PACKAGE_NAME); installed with the packages only,
# not by `cmake --install`. The changelog's date is SOURCE_DATE_EPOCH's
# where it is set, so that a build can be made again byte for byte.
string(TIMESTAMP VELMOR_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(velmor_debian_dir ${PROJECT_BINARY_DIR}/debian)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${velmor_debian_dir}/changelog @ONLY)
if(VELMOR_GZIP)
  add_custom_command(
    OUTPUT ${velmor_debian_dir}/changelog.gz
    COMMAND ${VELMOR_GZIP} -9 -n -k -f ${velmor_debian_dir}/changelog
    DEPENDS ${velmor_debian_dir}/changelog
    COMMENT "Compressing the packages' changelog"
    VERBATIM)
  add_custom_target(velmor_debian_changelog ALL DEPENDS ${velmor_debian_dir}/changelog.gz)
  set(velmor_changelog ${velmor_debian_dir}/changelog.gz)
else()
  set(velmor_changelog ${velmor_debian_dir}/changelog)
endif()

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  if(NOT package)
    message(FATAL_ERROR "the component ${component} is packaged without a package name")
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${velmor_changelog}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
