# velmor_man_page(PAGE COMPONENT): installs docs/PAGE into
# share/man/man1 with COMPONENT, gzipped, as Debian installs every manual
# page (man reads both forms): -9 for the smallest file, -n so that neither
# the name nor the time stamp goes in and the page builds byte for byte the
# same each time. Without gzip it is installed as it is. The footer of the
# page as built names the project's version, whatever the source says.
include_guard(GLOBAL)
include(GNUInstallDirs)
find_program(VELMOR_GZIP gzip)
mark_as_advanced(VELMOR_GZIP)

function(velmor_man_page page component)
  set(source ${PROJECT_SOURCE_DIR}/docs/${page})
  set(built ${PROJECT_BINARY_DIR}/man/${page})
  file(READ ${source} text)
  string(REGEX REPLACE "(\n\\.TH [^\n]*\")velmor [0-9]+\\.[0-9]+\\.[0-9]+\"" "\\1velmor ${PROJECT_VERSION}\""
         text "${text}")
  file(CONFIGURE OUTPUT ${built} CONTENT "${text}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  if(VELMOR_GZIP)
    add_custom_command(
      OUTPUT ${built}.gz
      COMMAND ${VELMOR_GZIP} -9 -n -k -f ${built}
      DEPENDS ${built}
      COMMENT "Compressing the manual page ${page}"
      VERBATIM)
    string(REPLACE "." "_" target velmor_man_${page})
    add_custom_target(${target} ALL DEPENDS ${built}.gz)
    set(built ${built}.gz)
  endif()
  install(FILES ${built} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()
