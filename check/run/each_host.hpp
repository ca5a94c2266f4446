// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Each host asked on its own, where a job did not start on every node: the launch's
// hosts, read from its prefix (or its allocation), each given a plain command alone
// through the same launcher, many at once, each within a short deadline. A host that
// does not run it is down, or out of the launcher's reach; where every host does, what
// failed is the start of MPI across them, not a host.

#include <string>
#include <vector>

#include "read/launcher.hpp"

// "node[01-03],gpu[1,4]" as Slurm folds host lists: every host, in order.
std::vector<std::string> expand_host_list(const std::string& list);

// The hosts the launch names, as its launcher knows them, in order and once each: its
// host list (--host, -H, -hosts, srun's -w) or the hosts of its host file (--hostfile,
// --machinefile, -f); under srun without one, the allocation's. Empty where it names
// none (a default host file, or an allocation the launcher reads itself).
std::vector<std::string> launch_hosts(const Launcher& launcher, const std::vector<std::string>& prefix);

// The launch prefix for one rank on `host` alone: the user's, without its rank count
// and host list, with the launcher's own words for one host and one rank.
std::vector<std::string> one_host_prefix(const Launcher& launcher, const std::vector<std::string>& prefix,
                                         const std::string& host);

struct HostAnswer {
    std::string host;  // as the launch names it
    bool ran = false;
    std::string name;  // the name it gave itself, where it ran
    std::string key;   // its kernel and network namespace, told apart: one host, one key
    std::string why;   // where it did not, in a sentence's end: "within 5 s", or the launcher's words
};

// `command` run on each host alone, at most `deadline` seconds each and all of them
// together: ran where it ended well and said "host NAME ...". In the hosts' order.
std::vector<HostAnswer> ask_each_host(const Launcher& launcher, const std::vector<std::string>& prefix,
                                      const std::vector<std::string>& hosts,
                                      const std::vector<std::string>& command, double deadline);
