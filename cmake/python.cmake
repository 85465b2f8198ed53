# The Python module `velmor` (python/): pybind11 over the library's header,
# built where pybind11 (Debian's pybind11-dev) and numpy (python3-numpy) are
# found for Debian's own Python: the first python3 on PATH may be another, so
# /usr/bin/python3 is taken where no Python3_EXECUTABLE is given. The module
# carries its engine, velmor_pic (cmake/library.cmake), and needs no
# libvelmor.so.1: oneTBB's runtime it takes from the system. Built into
# BUILD/python/velmor, the package as it is installed; installed by the
# component `python` (a Debian package of its own, python3-velmor) into the
# interpreter's own place for the prefix (cmake/python_dir.py). VELMOR_PYTHON
# says whether it is built, VELMOR_PYTHON_WHY_NOT why not. Not with the
# sanitizers: Python itself is built without them, and loads no module that
# needs their run-time. The Python package's build (setup.py) drives this
# file too, with VELMOR_PYTHON_CHECK_NUMPY off: numpy is then the package's
# dependency, installed beside it, not needed to build it.
option(VELMOR_PYTHON_CHECK_NUMPY "Build the module only where numpy imports for its Python" ON)
option(VELMOR_PYTHON_REQUIRED "Fail the configure step where the module cannot be built" OFF)
set(VELMOR_PYTHON OFF)
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python the module is built for")
endif()
if(NOT DEFINED PYBIND11_FINDPYTHON)
  set(PYBIND11_FINDPYTHON ON)
endif()
find_package(Python3 QUIET COMPONENTS Interpreter Development.Module)
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  set(VELMOR_PYTHON_WHY_NOT "built with sanitizers, which Python cannot load")
elseif(NOT Python3_FOUND)
  set(VELMOR_PYTHON_WHY_NOT "Python 3 and its headers not found (Debian: apt-get install python3-dev)")
else()
  find_package(pybind11 CONFIG QUIET)
  execute_process(COMMAND ${Python3_EXECUTABLE} -c "import numpy" RESULT_VARIABLE velmor_no_numpy
                  OUTPUT_QUIET ERROR_QUIET)
  if(NOT pybind11_FOUND)
    set(VELMOR_PYTHON_WHY_NOT "pybind11 not found (Debian: apt-get install pybind11-dev)")
  elseif(VELMOR_PYTHON_CHECK_NUMPY AND NOT velmor_no_numpy EQUAL 0)
    set(VELMOR_PYTHON_WHY_NOT "numpy not found for ${Python3_EXECUTABLE} (Debian: apt-get install python3-numpy)")
  endif()
endif()
if(DEFINED VELMOR_PYTHON_WHY_NOT AND VELMOR_PYTHON_REQUIRED)
  message(FATAL_ERROR "The Python module cannot be built: ${VELMOR_PYTHON_WHY_NOT}")
elseif(DEFINED VELMOR_PYTHON_WHY_NOT)
  message(NOTICE "Python module not built: ${VELMOR_PYTHON_WHY_NOT}")
  return()
endif()
set(VELMOR_PYTHON ON)
message(STATUS "Python module built for ${Python3_EXECUTABLE} (Python ${Python3_VERSION})")

set(VELMOR_PYTHON_DIR ${PROJECT_BINARY_DIR}/python)
# No link-time optimisation (pybind11's default): the module's own code is a
# thin layer over the engine.
# The binding compiled apart from the engine it links, with the public header
# alone: a parallel build then compiles it beside the engine's sources, not
# after them (the module's build of 9.8 s waited 3.9 s for it).
add_library(velmor_python_binding OBJECT python/module.cpp)
target_include_directories(velmor_python_binding PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(velmor_python_binding PRIVATE pybind11::module)
set_target_properties(velmor_python_binding PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden)
pybind11_add_module(velmor_python MODULE NO_EXTRAS $<TARGET_OBJECTS:velmor_python_binding>)
target_link_libraries(velmor_python PRIVATE velmor_pic)
set_target_properties(velmor_python PROPERTIES
  OUTPUT_NAME _velmor
  LIBRARY_OUTPUT_DIRECTORY ${VELMOR_PYTHON_DIR}/velmor)

# Where the package goes below the prefix: given, or asked of the
# interpreter at install time, for the prefix of that install (`--prefix`
# included): the site directory on its path below the prefix (for /usr
# Debian's lib/python3/dist-packages, for /usr/local or $HOME/.local
# Python's own), else sysconfig's platlib there, which the install then says
# is not on the path. (A name of its own: the variable that held
# lib/python3/dist-packages for every prefix, VELMOR_PYTHON_INSTALL_DIR, may
# linger in an older build's cache.)
set(VELMOR_PYTHON_PACKAGES_DIR "" CACHE STRING
    "Where the package velmor is installed, below the prefix (empty: the interpreter's place for the prefix)")
if(VELMOR_PYTHON_PACKAGES_DIR)
  install(CODE "set(velmor_python_dir \"${VELMOR_PYTHON_PACKAGES_DIR}\")" COMPONENT python)
else()
  install(CODE "
    execute_process(COMMAND \"${Python3_EXECUTABLE}\" \"${PROJECT_SOURCE_DIR}/cmake/python_dir.py\"
                            \"\${CMAKE_INSTALL_PREFIX}\"
                    OUTPUT_VARIABLE velmor_python_dir OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE velmor_python_dir_failed)
    if(velmor_python_dir_failed OR NOT velmor_python_dir)
      message(FATAL_ERROR \"${Python3_EXECUTABLE} cannot say where its packages go below \${CMAKE_INSTALL_PREFIX}\")
    endif()" COMPONENT python)
endif()
set(velmor_python_files __init__.py __init__.pyi py.typed)
foreach(file ${velmor_python_files})
  configure_file(${PROJECT_SOURCE_DIR}/python/velmor/${file} ${VELMOR_PYTHON_DIR}/velmor/${file} COPYONLY)
  install(FILES ${PROJECT_SOURCE_DIR}/python/velmor/${file} DESTINATION "\${velmor_python_dir}/velmor"
          COMPONENT python)
endforeach()
install(TARGETS velmor_python LIBRARY DESTINATION "\${velmor_python_dir}/velmor" COMPONENT python)

# Its Debian package, python3-velmor: the module needs oneTBB's runtime and
# the C++ runtime (worked out by dpkg-shlibdeps, where it is), numpy, and the
# Python it is built for (its file name says which: a module of 3.11 is not
# loaded by 3.12). Listed among the packages in cmake/library_install.cmake.
math(EXPR velmor_python_next "${Python3_VERSION_MINOR} + 1")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-velmor)
set(CPACK_DEBIAN_PYTHON_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
string(CONCAT CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), "
    "python3 (<< ${Python3_VERSION_MAJOR}.${velmor_python_next}), python3-numpy")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
    "range-minimum queries over lines: Python 3 module
velmor's engine for Python, on numpy arrays:
import velmor; velmor.Index(intercepts, slopes).minimum(start, stop, x)
answers exactly, on threads, with the GIL released. The module carries
velmor's engine itself; oneTBB's runtime comes from the system.")
