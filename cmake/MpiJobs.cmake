# SPDX-License-Identifier: BSD-3-Clause
# Launching a program as an MPI job from CTest.
#
# Launchers differ in how they mark each output line with its rank and in whether they
# start more processes than there are cores; both are settled here, once per library,
# so that neither the programs nor the checkers need to know which library they run on.

# MPI_CLUSTER_FLAGS(<out> <agent> <launcher address> <interface> <host:slots>...) gives
# the flags that start a job on other hosts through <agent> in place of ssh, its messages
# carried by the named interface ("-" leaves the choice to the library).
# MPI_LOCAL_FLAGS keep a job on one host to shared memory, the one transport it needs.
if(MPI_CXX_LIBRARY_VERSION_STRING MATCHES "Open MPI v([0-9]+)")
  set(MPI_LIBRARY openmpi)
  set(MPI_LIBRARY_MAJOR ${CMAKE_MATCH_1})
  set(MPI_SRUN_PMI pmix)
  set(MPI_OVERSUBSCRIBE_FLAGS --oversubscribe)
  set(MPI_JOB_FLAGS --tag-output ${MPI_OVERSUBSCRIBE_FLAGS})
  # mpi_export_flags(<out> <variable> <value>): the variable, set on every node.
  function(mpi_export_flags out variable value)
    set(${out} -x ${variable}=${value} PARENT_SCOPE)
  endfunction()
  if(MPI_LIBRARY_MAJOR GREATER_EQUAL 5)
    # Open MPI 5 puts a blank after its tag, and renamed the shared-memory transport.
    set(MPI_JOB_TAGS openmpi5)
    set(MPI_SHARED_MEMORY_BTL sm)
  else()
    set(MPI_JOB_TAGS openmpi)
    set(MPI_SHARED_MEMORY_BTL vader)
  endif()
  set(MPI_LOCAL_FLAGS --mca btl self,${MPI_SHARED_MEMORY_BTL})
  # The same, for launchers such as srun that take no MCA flags.
  set(MPI_LOCAL_ENVIRONMENT OMPI_MCA_btl=self,${MPI_SHARED_MEMORY_BTL})
  function(mpi_cluster_flags out agent launcher_address interface)
    # One hostfile for each list of hosts and slots.
    string(MD5 list "${ARGN}")
    string(SUBSTRING "${list}" 0 8 list)
    set(hostfile ${CMAKE_CURRENT_BINARY_DIR}/cluster-${list}.hosts)
    set(lines "")
    foreach(host IN LISTS ARGN)
      string(REPLACE ":" " slots=" line ${host})
      string(APPEND lines "${line}\n")
    endforeach()
    file(WRITE ${hostfile} "${lines}")
    # The hosts share one kernel, whose shared memory would blur which messages
    # crossed the network: TCP only, on the hosts' one link.
    set(flags --hostfile ${hostfile} --mca plm_rsh_agent ${agent} --mca btl tcp,self)
    if(NOT interface STREQUAL "-")
      list(APPEND flags --mca btl_tcp_if_include ${interface})
    endif()
    # Open MPI 4.1's remote daemons crash when they share one machine's topology file
    # unless told not to look for its virtual memory hole; Open MPI 5's launcher
    # (PRRTE) has no such setting.
    if(MPI_LIBRARY_MAJOR LESS 5)
      list(APPEND flags --mca rtc_hwloc_vmhole none)
    else()
      # Allowed to oversubscribe, Open MPI 5 maps by core and fills the first host with
      # every node; fill each host's slots in turn, as 4.1 does.
      list(APPEND flags --map-by slot)
    endif()
    set(${out} ${flags} PARENT_SCOPE)
  endfunction()
elseif(MPI_CXX_LIBRARY_VERSION_STRING MATCHES "MPICH")
  set(MPI_LIBRARY mpich)
  set(MPI_SRUN_PMI pmi2)
  set(MPI_JOB_TAGS mpich)
  set(MPI_OVERSUBSCRIBE_FLAGS "")
  set(MPI_JOB_FLAGS -prepend-rank)
  function(mpi_export_flags out variable value)
    set(${out} -genv ${variable} ${value} PARENT_SCOPE)
  endfunction()
  set(MPI_LOCAL_FLAGS "")
  set(MPI_LOCAL_ENVIRONMENT "")
  function(mpi_cluster_flags out agent launcher_address interface)
    string(REPLACE ";" "," hosts "${ARGN}")
    # The daemons call back to the launcher at the address it has among the hosts.
    # Hydra's -iface would bind the launcher too, which has no such interface; the
    # interface is named to the library's network layer instead (UCX, or libfabric).
    set(flags -launcher ssh -launcher-exec ${agent} -localhost ${launcher_address})
    if(NOT interface STREQUAL "-")
      list(APPEND flags -genv UCX_NET_DEVICES ${interface} -genv FI_TCP_IFACE ${interface})
    endif()
    set(${out} ${flags} -hosts ${hosts} PARENT_SCOPE)
  endfunction()
elseif(MPI_CXX_LIBRARY_VERSION_STRING MATCHES "SimGrid version ([0-9]+)")
  # SimGrid's smpirun runs every node in one simulator process, on a simulated cluster
  # of as many hosts as the largest job here, and tags no line: each of the programs'
  # lines names its node. Only its warnings are kept from the simulator's log.
  set(MPI_LIBRARY smpi)
  set(MPI_LIBRARY_MAJOR ${CMAKE_MATCH_1})
  set(MPI_JOB_TAGS content)
  set(MPIEXEC_NUMPROC_FLAG -np)
  set(simulated_cluster ${CMAKE_BINARY_DIR}/simulated-cluster)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/simulation/cluster-platform 64 ${simulated_cluster}
                  COMMAND_ERROR_IS_FATAL ANY)
  set(MPI_OVERSUBSCRIBE_FLAGS "")
  set(MPI_SIMULATED_PLATFORM -platform ${simulated_cluster}/cluster.xml
                             -hostfile ${simulated_cluster}/hosts)
  set(MPI_JOB_FLAGS ${MPI_SIMULATED_PLATFORM} --log=root.thres:warning)
  set(MPI_LOCAL_FLAGS "")
  set(MPI_LOCAL_ENVIRONMENT "")
else()
  message(FATAL_ERROR "No launch flags known for this MPI library: ${MPI_CXX_LIBRARY_VERSION_STRING}")
endif()

# What a script outside CTest needs to launch and split a local job the same way.
# MPI_LAUNCH_FLAGS are the same without the tagging, which exchanges-check adds itself.
string(REPLACE ";" " " _flags "${MPI_LOCAL_FLAGS};${MPI_JOB_FLAGS}")
string(REPLACE ";" " " _launch_flags "${MPI_LOCAL_FLAGS};${MPI_OVERSUBSCRIBE_FLAGS}")
string(REPLACE ";" " " _oversubscribe "${MPI_OVERSUBSCRIBE_FLAGS}")
file(WRITE ${CMAKE_BINARY_DIR}/mpi-job.env
     "MPIEXEC='${MPIEXEC_EXECUTABLE}'\nMPI_JOB_TAGS=${MPI_JOB_TAGS}\nMPI_JOB_FLAGS='${_flags}'\n"
     "MPI_LAUNCH_FLAGS='${_launch_flags}'\nMPI_OVERSUBSCRIBE_FLAGS='${_oversubscribe}'\n")

# Long enough for 16 nodes on 2 busy cores, short enough that a hang fails quickly.
set(MPI_JOB_TIMEOUT 60 CACHE STRING "Seconds before a launched MPI job counts as hung")

# add_mpi_job_test(<name> NODES <n> CHECKER <target> PROGRAM <target or path>
#                  [ARGS <program argument>...] [CHECKS <checker option>...]
#                  [WRAPPER <command>...] [PREFIX <command>...] [FLAGS <launcher flag>...]
#                  [LAUNCHER <command>...] [TAGS <style>] [PROPERTIES <test property>...])
#
# Registers one test that runs
#   [prefix] mpiexec <flags> -n <n> <preflags> <tag/oversubscribe flags>
#            [wrapper] <program> <postflags> <args>
# under the checker, which splits the output by rank and judges it. LAUNCHER replaces
# everything before the wrapper, for launchers other than mpiexec; TAGS then says how
# that launcher marks its lines.
function(add_mpi_job_test name)
  cmake_parse_arguments(PARSE_ARGV 1 job "" "NODES;CHECKER;PROGRAM;TAGS"
                        "ARGS;CHECKS;WRAPPER;PREFIX;FLAGS;LAUNCHER;PROPERTIES")
  if(NOT job_LAUNCHER)
    # A job given flags of its own (one across hosts) chooses its own transports.
    if(NOT job_FLAGS)
      set(job_FLAGS ${MPI_LOCAL_FLAGS})
    endif()
    set(job_LAUNCHER ${job_PREFIX} ${MPIEXEC_EXECUTABLE} ${job_FLAGS} ${MPIEXEC_NUMPROC_FLAG}
                     ${job_NODES} ${MPIEXEC_PREFLAGS} ${MPI_JOB_FLAGS})
  endif()
  if(NOT job_TAGS)
    set(job_TAGS ${MPI_JOB_TAGS})
  endif()
  set(program ${job_PROGRAM})
  if(TARGET ${job_PROGRAM})
    set(program $<TARGET_FILE:${job_PROGRAM}>)
  endif()
  add_test(NAME ${name}
           COMMAND $<TARGET_FILE:${job_CHECKER}> --nodes ${job_NODES} --tags ${job_TAGS}
                   ${job_CHECKS} --
                   ${job_LAUNCHER} ${job_WRAPPER} ${program} ${MPIEXEC_POSTFLAGS} ${job_ARGS})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${MPI_JOB_TIMEOUT} LABELS mpi ${job_PROPERTIES})
endfunction()

# add_skipped_test(<name> <why>)
#
# Stands in for tests that cannot run on this machine, so that the run says so.
function(add_skipped_test name why)
  message(STATUS "${name} skipped: ${why}")
  add_test(NAME ${name}.skipped COMMAND sh -c "echo \"skipped: $1\"; exit 77" sh "${why}")
  set_tests_properties(${name}.skipped PROPERTIES SKIP_RETURN_CODE 77)
endfunction()

# tree_name(<out> <prefix> <length>): a short name for this build tree, so that the
# suites of two libraries, or two clones, never share hosts, guests or a Slurm.
function(tree_name out prefix length)
  string(MD5 tree "${CMAKE_BINARY_DIR}")
  string(SUBSTRING "${tree}" 0 ${length} tree)
  set(${out} ${prefix}${tree} PARENT_SCOPE)
endfunction()

# give_tests_their_environment(): called at the end of each folder of tests, so that
# every test of the folder runs as it is, under plain ctest too. As root, Open MPI's
# launcher refuses to start unless told twice; ordinary users never need this, and the
# tests that check the refusal take it away again themselves.
execute_process(COMMAND id -u OUTPUT_VARIABLE tests_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
function(give_tests_their_environment)
  if(NOT tests_uid STREQUAL "0")
    return()
  endif()
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1)
  endforeach()
endfunction()
