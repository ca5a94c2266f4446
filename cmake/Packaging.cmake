# SPDX-License-Identifier: BSD-3-Clause
# A Debian package of the three programs and their manual pages: cpack -G DEB.
#
# Its dependencies are read off the shared libraries the programs really link, so a
# package built against Open MPI needs Open MPI's runtime library and nothing more.

set(EXCHANGES_PACKAGE_MAINTAINER "mpi-exchanges maintainers <maintainers@mpi-exchanges.invalid>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mpi-exchanges)
set(CPACK_PACKAGE_VENDOR "mpi-exchanges")
set(CPACK_PACKAGE_CONTACT "${EXCHANGES_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "check of an MPI stack and a cluster's network, and narrated MPI exchanges")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${EXCHANGES_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The library's launcher, which the check runs the programs through, and Slurm's
# commands, which it drains and resumes hosts with: wanted, not needed.
if(MPI_CXX_LIBRARY_VERSION_STRING MATCHES "Open MPI")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "openmpi-bin, slurm-client")
elseif(MPI_CXX_LIBRARY_VERSION_STRING MATCHES "MPICH")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "mpich, slurm-client")
else()
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "slurm-client")
endif()
# CPack puts the summary first and indents these lines itself; an empty line becomes
# Debian's paragraph break.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "exchanges-check runs three small MPI programs, and a round of every pair of
hosts, through the site's own launcher (mpiexec or srun), and tells whether
the MPI stack and the network work: which host or link is broken, which is
slow, and which hosts to drain in Slurm. It writes JUnit, JSON and Prometheus
metrics, and ends within its time budget whatever breaks.

The programs narrate, line by line, the basic exchanges between the processes
of an MPI job, on a single 32-bit integer:

 * skorvel: every rank sends its rank around a ring;
 * drevanth: the master broadcasts a random number, and every rank's
   draw is summed onto the master;
 * yollick: the master sends one random number to each worker.")

# Debian wants the copyright and changelog of every package in its doc folder.
set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_PACKAGE_NAME})
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${CMAKE_BINARY_DIR}/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
                   COMMAND ${GZIP} -9 -n -c ${CMAKE_BINARY_DIR}/changelog > ${CMAKE_BINARY_DIR}/changelog.gz
                   DEPENDS ${CMAKE_BINARY_DIR}/changelog)
add_custom_target(package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${doc_dir})
# The copyright file, in Debian's machine-readable format, is made from LICENSE itself so
# that the two cannot drift apart: the licence's own lines, after its title and notice,
# become the License paragraph.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE license_text)
string(REGEX REPLACE "^.*Copyright[^\n]*\n\n" "" license_text "${license_text}")
string(REGEX REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REGEX REPLACE "\n([^\n])" "\n \\1" license_text "${license_text}")
set(license_text " ${license_text}")
file(WRITE ${CMAKE_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: mpi-exchanges

Files: *
Copyright: 2026 the mpi-exchanges authors
License: BSD-3-Clause

License: BSD-3-Clause
${license_text}")
install(FILES ${CMAKE_BINARY_DIR}/copyright DESTINATION ${doc_dir})

include(CPack)
