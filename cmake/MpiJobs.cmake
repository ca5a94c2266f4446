# Launching a program as an MPI job from CTest.
#
# Launchers differ in how they mark each output line with its rank and in whether they
# start more processes than there are cores; both are settled here, once per library,
# so that neither the programs nor the checkers need to know which library they run on.

if(MPI_CXX_LIBRARY_VERSION_STRING MATCHES "Open MPI")
  set(MPI_JOB_TAGS openmpi)
  set(MPI_JOB_FLAGS --tag-output --oversubscribe)
elseif(MPI_CXX_LIBRARY_VERSION_STRING MATCHES "MPICH")
  set(MPI_JOB_TAGS mpich)
  set(MPI_JOB_FLAGS -prepend-rank)
else()
  message(FATAL_ERROR "No launch flags known for this MPI library: ${MPI_CXX_LIBRARY_VERSION_STRING}")
endif()

# Long enough for 16 nodes on 2 busy cores, short enough that a hang fails quickly.
set(MPI_JOB_TIMEOUT 60 CACHE STRING "Seconds before a launched MPI job counts as hung")

# add_mpi_job_test(<name> NODES <n> CHECKER <target> PROGRAM <target>
#                  [ARGS <program argument>...] [CHECKS <checker option>...]
#                  [WRAPPER <command>...])
#
# Registers one test that runs
#   mpiexec -n <n> <preflags> <tag/oversubscribe flags> [wrapper] <program> <postflags> <args>
# under the checker, which splits the output by rank and judges it.
function(add_mpi_job_test name)
  cmake_parse_arguments(PARSE_ARGV 1 job "" "NODES;CHECKER;PROGRAM" "ARGS;CHECKS;WRAPPER")
  add_test(NAME ${name}
           COMMAND $<TARGET_FILE:${job_CHECKER}> --nodes ${job_NODES} --tags ${MPI_JOB_TAGS}
                   ${job_CHECKS} --
                   ${MPIEXEC_EXECUTABLE} ${MPIEXEC_NUMPROC_FLAG} ${job_NODES} ${MPIEXEC_PREFLAGS}
                   ${MPI_JOB_FLAGS} ${job_WRAPPER} $<TARGET_FILE:${job_PROGRAM}>
                   ${MPIEXEC_POSTFLAGS} ${job_ARGS})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${MPI_JOB_TIMEOUT} LABELS mpi)
endfunction()
