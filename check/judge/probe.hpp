// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// What the probe below MPI found (run/probe.hpp), in words: which hosts it reached,
// what it tried, and the hosts and paths that TCP itself could not cross, or crossed
// with small messages and not large ones. Where MPI's start failed, this is where the
// network is, or is not, to blame.

#include <map>
#include <string>
#include <vector>

#include "run/probe.hpp"

struct ProbeFinding {
    std::string covered;               // what was tried, in a line
    std::vector<std::string> faults;   // each in a line of its own
    std::vector<std::string> codes;    // each one's kind, for a script
    std::map<int, std::string> blamed;  // host index -> the fault that points at it
    // Each pair of hosts (lower index first) that TCP did not cross, or crossed with small
    // messages only, with what failed: for the outputs that have a case or a sample a pair.
    std::map<std::pair<int, int>, std::string> failed_pairs;
    bool all_worked = false;           // every pair tried carried both messages, and every host told
    int pairs_tried = 0, pairs_failed = 0;
};

// `names` by host index; `check_host` the host the check runs on, as it names itself,
// and `check_index` its index among the hosts, found by its key, -1 where it is none of
// them (under Slurm a host's label is its node's name, which need not be its own).
ProbeFinding judge_probe(const ProbeRun& run, const std::vector<std::string>& names, const std::string& check_host,
                         int check_index);
