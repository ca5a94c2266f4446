// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// The check's findings, for a person (text) or a script (JSON).

#include <map>
#include <string>
#include <vector>

#include "launcher.hpp"
#include "narration.hpp"

struct Findings {
    Launcher launcher;
    std::map<int, std::string> hosts;  // host by rank, as the launcher placed the nodes
    double placement_seconds = 0;      // the job that asked every rank for its host
    std::vector<narration::Verdict> verdicts;
    bool passed() const;
};

// Exchanges summed up by the pair of hosts they joined (a host with itself for those
// within one host).
struct HostPair {
    std::string first;
    std::string second;
    int worked = 0;
    int failed = 0;
};
std::vector<HostPair> host_pairs(const Findings& findings);

std::string text_report(const Findings& findings);
std::string json_report(const Findings& findings);
