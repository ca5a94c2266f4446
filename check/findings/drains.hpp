// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Which Slurm nodes a run takes out of service, and which it brings back: decided here,
// once, from the verdict, the job's own hosts and what Slurm says of its nodes now. A
// site acts on it with --drain, so it fails closed: only the job's own hosts, only
// nodes Slurm knows by a plain name, never a node that someone else drained, never
// more than a share of the job's hosts, and nothing at all where Slurm was not asked.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "run/slurm.hpp"

struct Findings;

// What marks a drain as the cluster check's own. The node health check writes its own
// mark (contrib/slurm/exchanges-check-node), which this one is no prefix of, so that
// neither resumes the other's drains.
inline const std::string kDrainPrefix = "exchanges-check:";

struct Drain {
    std::string host;
    std::string reason;
    std::vector<std::string> command;  // scontrol's words, for running it
    std::string line;                  // the same for a shell, quoted
};

// What a run may drain and resume.
struct DrainRules {
    std::string mark = kDrainPrefix;
    // The most of the job's hosts one run drains, as a share (never fewer than one
    // host): past it the failures point at something the hosts share.
    double most_share = 0.25;
};

// Slurm's nodes as sinfo listed them when the run was judged; `why_not` where it could
// not be asked, which drains nothing.
struct SlurmView {
    bool asked = false;
    std::string why_not;
    std::vector<SlurmNode> nodes;
};

struct DrainPlan {
    bool made = false;  // asked for (--drain or --drain-lines), and decided
    std::vector<Drain> drains;
    // Blamed hosts that are not drained, each with why, in a sentence's end.
    std::vector<std::pair<std::string, std::string>> left;
    // Why nothing is drained at all, where that is so for the run as a whole.
    std::optional<std::string> none_because;
    // After a passing run, the job's hosts that this check drained before.
    std::vector<std::string> resumes;
};

// Every host the verdict blames, with why, drained or not.
std::vector<std::pair<std::string, std::string>> blamed_hosts(const Findings& findings);

// Whether `name` is a Slurm node name that scontrol takes as one node: letters,
// digits, '-', '_' and '.', and not one of its words for every node ("ALL").
bool plain_node_name(const std::string& name);

// The plan for a run: `own_hosts` are the job's own (its launch's host list, the hosts
// its ranks ran on, the nodes Slurm gave its jobs), by the names Slurm knows them by;
// `slurm_name` the Slurm name of each host that goes by another.
DrainPlan plan_drains(const Findings& findings, const std::set<std::string>& own_hosts, const SlurmView& slurm,
                      const std::map<std::string, std::string>& slurm_name = {}, const DrainRules& rules = {});
