// SPDX-License-Identifier: BSD-3-Clause
// The launcher's own words as the check reads them: its first words before a stop, and
// how many ranks its command line asks for.

#include <gtest/gtest.h>

#include "read/launcher.hpp"

namespace {

TEST(FirstWords, AreItsFirstSentencePastItsRules)
{
    const std::string rule(74, '-');
    struct Case {
        std::vector<std::string> stderr_lines;
        std::size_t before_stop;  // of them
        std::string said;
    };
    for (const Case& c : {
             // Open MPI wraps its sentences, and draws rules around its messages.
             Case{{rule, "A requested component was not found, or was unable to be opened.  This",
                   "means that this component is either not installed or is unable to be", rule},
                  99, "A requested component was not found, or was unable to be opened."},
             Case{{"The value of the MCA parameter \"plm_rsh_agent\" was set to a path", "that could not be found:",
                   "", "  plm_rsh_agent: ssh : rsh"},
                  99,
                  "The value of the MCA parameter \"plm_rsh_agent\" was set to a path that could not be found: "
                  "plm_rsh_agent: ssh : rsh"},
             // Each of srun's lines is a message of its own.
             Case{{"srun: job 2 queued and waiting for resources", "srun: job 2 has been allocated resources"}, 99,
                  "srun: job 2 queued and waiting for resources"},
             Case{{"ssh: connect to host 198.18.4.13 port 22: Connection timed out"}, 99,
                  "ssh: connect to host 198.18.4.13 port 22: Connection timed out"},
             Case{{rule, "", "  "}, 99, ""},
             // What it said once the check had stopped it is of the stop.
             Case{{"mpiexec: Forwarding signal 15 to job"}, 0, ""},
         }) {
        Job job;
        job.untagged_err = c.stderr_lines;
        job.untagged_err_before_stop = c.before_stop;
        EXPECT_EQ(first_words(job), c.said);
    }
}

TEST(RanksAsked, AreReadOffTheLaunchCommand)
{
    struct Case {
        std::vector<std::string> prefix;
        int ranks;
    };
    for (const Case& c : {Case{{"mpiexec", "-n", "4"}, 4}, Case{{"mpiexec", "--oversubscribe", "-np", "16"}, 16},
                          Case{{"srun", "-N", "3", "-n", "6", "--mpi=pmix"}, 6}, Case{{"srun", "--ntasks=8"}, 8},
                          Case{{"srun", "--ntasks", "8"}, 8}, Case{{"srun", "-n16"}, 16},
                          Case{{"mpiexec", "--hostfile", "hosts"}, 0}, Case{{"mpiexec", "-n", "abc"}, 0},
                          Case{{"mpiexec", "-n", "99999999999"}, 0}, Case{{"mpiexec", "-n", "0x10"}, 0},
                          Case{{"srun", "-N", "2"}, 0}, Case{{"mpiexec", "-n"}, 0}}) {
        EXPECT_EQ(ranks_asked(c.prefix), c.ranks) << testing::PrintToString(c.prefix);
    }
}

}  // namespace

namespace {

// The interfaces a launch names for the library's traffic are the only ones probed.
TEST(LaunchInterfaces, AreReadFromEachLaunchersOptions)
{
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"mpiexec", "--mca", "btl_tcp_if_include", "eth0", "-n", "8"}, "eth0"},
        {{"mpiexec", "-mca", "btl_tcp_if_include", "10.1.0.0/16,eth1"}, "10.1.0.0/16,eth1"},
        {{"mpiexec", "-genv", "UCX_NET_DEVICES", "mlx5_0:1,eth2"}, "mlx5_0,eth2"},
        {{"mpiexec", "-x", "UCX_NET_DEVICES=ib0"}, "ib0"},
        {{"mpiexec", "-x", "UCX_NET_DEVICES=all"}, ""},
        {{"mpiexec", "--mca", "btl", "tcp,self", "-n", "4"}, ""},
        {{"srun", "-n", "4"}, ""},
    };
    for (const auto& [prefix, interfaces] : cases) {
        EXPECT_EQ(launch_interfaces(prefix), interfaces) << prefix[1] << " " << prefix[2];
    }
}

}  // namespace

namespace {

// A host's own processes saying they ran out of a local resource count against that
// host alone, and only where it is one of the job's; an error of another kind, or one
// with no host before it, says nothing of a host.
TEST(OutOfResources, CountAgainstTheJobsOwnHostThatSaidIt)
{
    Job job;
    job.untagged_err = {
        "[hz-host3:01234] PMIX ERROR: OUT-OF-RESOURCE in file dstore_segment.c at line 207",
        "[hz-host3:01234] PMIX ERROR: OUT-OF-RESOURCE in file dstore_base.c at line 661",
        "[hz-host9:00042] PMIX ERROR: OUT-OF-RESOURCE in file dstore_segment.c at line 207",  // no host of the job's
        "[hz-host1:00007] PMIX ERROR: UNREACHABLE in file ptl_tcp.c at line 790",             // another's fault
        "PMIX ERROR: OUT-OF-RESOURCE in file dstore_segment.c at line 207",                   // whose?
    };
    job.err[2] = {"[hz-host2:555] open: /tmp/ompi.x: No space left on device"};
    const std::map<std::string, std::string> said =
        hosts_out_of_resources(job, {"hz-host1", "hz-host2", "hz-host3"});
    EXPECT_EQ(said, (std::map<std::string, std::string>{
                        {"hz-host2", "[hz-host2:555] open: /tmp/ompi.x: No space left on device"},
                        {"hz-host3", "[hz-host3:01234] PMIX ERROR: OUT-OF-RESOURCE in file dstore_segment.c at line 207"}}));
}

}  // namespace
