# SPDX-License-Identifier: BSD-3-Clause
# add_node_program(<name>) builds the program <name> from <name>.cpp on the node runtime,
# and installs it with its manual page <name>.1.
#
# Under SimGrid's SMPI every node runs inside the one simulator process, which loads the
# program as a shared object (a position-independent executable cannot be loaded).
include(ManualPage)

# node_program_link(<target>): links <target>, an executable that runs as a node, the
# way the MPI library loads it.
function(node_program_link target)
  if(EXCHANGES_SIMULATED)
    # Code of a shared object, not of an executable (-fPIE), throughout.
    target_compile_options(${target} PRIVATE -fPIC)
    target_link_options(${target} PRIVATE -shared)
  endif()
endfunction()

function(add_node_program name)
  add_executable(${name} ${name}.cpp)
  target_link_libraries(${name} PRIVATE node)
  node_program_link(${name})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  add_manual_page(${name}.1)
endfunction()
