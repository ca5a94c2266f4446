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
    bool asked = false;
    bool ran = false;
    std::string name;  // the name it gave itself, where it ran
    std::string key;   // its kernel and network namespace, told apart: one host, one key
    double seconds = 0;  // how long its answer took, where it ran
    // Where it answered only when asked again, with a longer limit: slow, not down.
    bool slow = false;
    // Where it did not answer and could not be asked again, or was not asked at all,
    // within the budget: nothing is known of it, and it is blamed for nothing.
    bool unconfirmed = false;
    std::string why;  // where it did not run, or was slow, in a sentence's end
};

// The most hosts asked in one run: each ask is a job of the launcher's (under srun a
// job step that slurmctld serves), and a launch that claims tens of thousands of hosts
// must not have the check ask them all.
inline constexpr std::size_t kMostHostsAsked = 512;

// `command` run on each host alone, many at once: ran where it ended well and said
// "host NAME ...". Each ask is first given `limit` seconds, a wait that blames nothing
// by itself: one that does not answer in it is asked again, alone, for a few times as
// long, and named only if it does not answer then either. Every ask together takes at
// most `within` seconds, and none is started past it; the first kMostHostsAsked hosts
// alone are asked. In the hosts' order.
std::vector<HostAnswer> ask_each_host(const Launcher& launcher, const std::vector<std::string>& prefix,
                                      const std::vector<std::string>& hosts,
                                      const std::vector<std::string>& command, double limit, double within);
