# SPDX-License-Identifier: BSD-3-Clause
# An Lmod modulefile for the installed programs, share/modulefiles/mpi-exchanges/<version>.lua,
# so that a site can install under a versioned prefix and its users "module load" it.
#
# The prefix is the one given at install time (cmake --install --prefix), not at
# configure time, so the file is filled in by the install step itself.

# The library's first line names it and its version, e.g. "Open MPI v4.1.4, ...".
string(REGEX REPLACE "[\r\n].*" "" MPI_DESCRIPTION "${MPI_CXX_LIBRARY_VERSION_STRING}")
string(REGEX REPLACE ",.*" "" MPI_DESCRIPTION "${MPI_DESCRIPTION}")
string(REGEX REPLACE "^MPICH Version:[ \t]*" "MPICH " MPI_DESCRIPTION "${MPI_DESCRIPTION}")
string(STRIP "${MPI_DESCRIPTION}" MPI_DESCRIPTION)
set(MODULE_PREFIX "@MODULE_PREFIX@")  # kept for the install step to fill in
configure_file(${CMAKE_CURRENT_LIST_DIR}/modulefile.lua.in ${CMAKE_BINARY_DIR}/modulefile.lua.in @ONLY)

install(CODE "
  set(MODULE_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${CMAKE_BINARY_DIR}/modulefile.lua.in\"
                 \"${CMAKE_BINARY_DIR}/modulefile.lua\" @ONLY)
")
install(FILES ${CMAKE_BINARY_DIR}/modulefile.lua
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/modulefiles/mpi-exchanges
        RENAME ${PROJECT_VERSION}.lua)
