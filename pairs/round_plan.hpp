// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Who talks to whom in the pairs round. The hosts are numbered by their first node;
// each node has a place among its host's nodes. Step 0 is within each host: every
// node pings the next node of its own host (none when it is alone there). Step d,
// for d = 1 … H-1, crosses hosts: each node of host i pings one node of host i+d
// (mod H), the one at its own place there, counted round that host's nodes, and
// answers the pings that come from host i-d. So every ordered pair of hosts is tried
// once, and a node talks to at most a few nodes a step, never to every node.

#include <cstdint>
#include <vector>

struct StepPeers {
    int ping = -1;                 // the node this one pings, -1 for none
    std::vector<int> pinged_by;    // the nodes whose pings it answers
};

class RoundPlan {
public:
    // `host_keys`: one key per rank, equal for ranks on one host.
    explicit RoundPlan(const std::vector<std::uint64_t>& host_keys);

    int nodes() const { return static_cast<int>(host_of_.size()); }
    int hosts() const { return static_cast<int>(members_.size()); }
    int steps() const { return hosts(); }
    int host_of(int rank) const { return host_of_[static_cast<std::size_t>(rank)]; }
    const std::vector<int>& members(int host) const { return members_[static_cast<std::size_t>(host)]; }
    StepPeers peers(int rank, int step) const;
    // Only the node `rank` pings at `step`, -1 for none: what a reader of the round
    // looks up once for every ping, without the list of those pinging it.
    int ping_of(int rank, int step) const;

private:
    std::vector<int> host_of_;
    std::vector<int> place_;  // a rank's place among its host's nodes
    std::vector<std::vector<int>> members_;
};
