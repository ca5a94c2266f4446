// SPDX-License-Identifier: BSD-3-Clause
// Each host asked alone: the hosts a launch names, read from its command line, its host
// file or its allocation, and the launch of one rank on one of them.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "run/each_host.hpp"

namespace {

using Words = std::vector<std::string>;

// The launcher of the family the reports call `name`, as the tables read best.
Launcher launcher_of(const std::string& name)
{
    Launcher launcher;
    for (const LauncherFamily family : {LauncherFamily::open_mpi, LauncherFamily::mpich, LauncherFamily::slurm}) {
        if (family_name(family) == name) {
            launcher.family = family;
        }
    }
    return launcher;
}

TEST(HostList, UnfoldsAsSlurmFoldsIt)
{
    struct Case {
        std::string list;
        Words hosts;
    };
    for (const Case& c : {
             Case{"node1", {"node1"}},
             Case{"a,b,c", {"a", "b", "c"}},
             Case{"node[1-3]", {"node1", "node2", "node3"}},
             // Leading zeros are the width of every number of the range.
             Case{"cn[08-10,15]", {"cn08", "cn09", "cn10", "cn15"}},
             Case{"r[1-2]-n[1-2],login", {"r1-n1", "r1-n2", "r2-n1", "r2-n2", "login"}},
             Case{"gpu[2]x", {"gpu2x"}},
             Case{"", {}},
             // Not a list of Slurm's: no hosts rather than wrong ones.
             Case{"node[a-b]", {}},
             Case{"a[1]b[1]c[1]d[1]e[1]f[1]g[1]h[1]i[1]", {}},
         }) {
        EXPECT_EQ(expand_host_list(c.list), c.hosts) << c.list;
    }
    // A fold of more hosts than any site has is cut short, not spent on.
    EXPECT_EQ(expand_host_list("n[0-99999999]").size(), std::size_t{1} << 20);
}

TEST(LaunchHosts, AreTheLaunchersOwnNamesOnceEach)
{
    char path[] = "/tmp/each-host-test.XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string file = "# the hosts\n198.18.0.11 slots=2\n198.18.0.12 slots=2 # rack 2\n\n198.18.0.11\nh3:4\n";
    ASSERT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
    close(fd);
    unsetenv("SLURM_JOB_NODELIST");
    struct Case {
        std::string family;
        Words prefix;
        Words hosts;
    };
    for (const Case& c : {
             Case{"Open MPI", {"mpiexec", "--hostfile", path, "-n", "8"}, {"198.18.0.11", "198.18.0.12", "h3"}},
             Case{"Open MPI", {"mpiexec", "--host", "a:2,b:2,a", "-n", "4"}, {"a", "b"}},
             Case{"Open MPI", {"mpiexec", "-H", "a,b", "-n", "2"}, {"a", "b"}},
             Case{"MPICH", {"mpiexec", "-f", path, "-n", "8"}, {"198.18.0.11", "198.18.0.12", "h3"}},
             Case{"MPICH", {"mpiexec", "-hosts", "g1:2,g2:2"}, {"g1", "g2"}},
             Case{"Slurm", {"srun", "-N", "3", "-w", "g[1-3]"}, {"g1", "g2", "g3"}},
             Case{"Slurm", {"srun", "--nodelist=g[1-2]"}, {"g1", "g2"}},
             Case{"Slurm", {"srun", "-wg1,g2"}, {"g1", "g2"}},
             Case{"Open MPI", {"mpiexec", "-n", "4"}, {}},
             Case{"Open MPI", {"mpiexec", "--hostfile", "/nonexistent/hosts"}, {}},
         }) {
        EXPECT_EQ(launch_hosts(launcher_of(c.family), c.prefix), c.hosts) << c.prefix[1];
    }
    // Within an allocation, the allocation's.
    setenv("SLURM_JOB_NODELIST", "cn[1-2]", 1);
    EXPECT_EQ(launch_hosts(launcher_of("Slurm"), {"srun", "-n", "4"}), (Words{"cn1", "cn2"}));
    EXPECT_EQ(launch_hosts(launcher_of("Open MPI"), {"mpiexec", "-n", "4"}), (Words{"cn1", "cn2"}));
    unsetenv("SLURM_JOB_NODELIST");
    unlink(path);
}

TEST(OneHostPrefix, RunsOneRankOnThatHostAlone)
{
    struct Case {
        std::string family;
        Words prefix;
        Words line;
    };
    for (const Case& c : {
             // Open MPI keeps its host file, of which --host picks the host.
             Case{"Open MPI", {"mpiexec", "--hostfile", "hosts", "--mca", "btl", "tcp,self", "-n", "8"},
                  {"mpiexec", "--hostfile", "hosts", "--mca", "btl", "tcp,self", "--host", "h3", "-n", "1"}},
             Case{"Open MPI", {"mpiexec", "--host", "a:2,h3:2", "-np", "4", "--oversubscribe"},
                  {"mpiexec", "--oversubscribe", "--host", "h3", "-n", "1"}},
             // Hydra would take a host file's hosts over -hosts.
             Case{"MPICH", {"mpiexec", "-f", "hosts", "-ppn", "2", "-n", "8", "-genv", "A", "1"},
                  {"mpiexec", "-genv", "A", "1", "-hosts", "h3", "-n", "1"}},
             Case{"Slurm", {"srun", "-N3", "--ntasks=6", "-w", "g[1-3]", "--mpi=pmix"},
                  {"srun", "--mpi=pmix", "-w", "h3", "-N", "1", "-n", "1", "--mpi=none"}},
         }) {
        EXPECT_EQ(one_host_prefix(launcher_of(c.family), c.prefix, "h3"), c.line) << c.family;
    }
}

}  // namespace
