// SPDX-License-Identifier: BSD-3-Clause
#include "round_plan.hpp"

#include <unordered_map>

// Numbers hosts by first appearance of their key and gives every rank a place within its host; a
// rank's partners then follow by arithmetic on these tables. Nodes given the same key list
// therefore agree on each step without exchanging a message. The ping target in peers and in
// ping_of is worked out by the same rule, so the two must change together.
RoundPlan::RoundPlan(const std::vector<std::uint64_t>& host_keys)
{
    std::unordered_map<std::uint64_t, int> host_by_key;
    for (const std::uint64_t key : host_keys) {
        // A key already present keeps its old number, since emplace does not overwrite. Keys 7, 9,
        // 7 give hosts 0, 1, 0 and places 0, 0, 1.
        const auto found = host_by_key.emplace(key, static_cast<int>(members_.size()));
        if (found.second) {
            members_.emplace_back();
        }
        std::vector<int>& members = members_[static_cast<std::size_t>(found.first->second)];
        host_of_.push_back(found.first->second);
        place_.push_back(static_cast<int>(members.size()));
        members.push_back(static_cast<int>(host_of_.size()) - 1);
    }
}

StepPeers RoundPlan::peers(int rank, int step) const
{
    StepPeers peers;
    const int host = host_of(rank);
    const int place = place_[static_cast<std::size_t>(rank)];
    const std::vector<int>& own = members(host);
    const int size = static_cast<int>(own.size());
    if (step == 0) {
        if (size > 1) {
            peers.ping = own[static_cast<std::size_t>((place + 1) % size)];
            peers.pinged_by.push_back(own[static_cast<std::size_t>((place - 1 + size) % size)]);
        }
        return peers;
    }
    const std::vector<int>& there = members((host + step) % hosts());
    peers.ping = there[static_cast<std::size_t>(place) % there.size()];
    // From host - step, every node whose place, counted round this host, is ours.
    const std::vector<int>& from = members((host - step + hosts()) % hosts());
    // Inverts the modulo in the ping rule: with 2 nodes here and 5 there, place 0 answers 0, 2 and
    // 4, and place 1 answers 1 and 3.
    for (std::size_t other = static_cast<std::size_t>(place); other < from.size();
         other += static_cast<std::size_t>(size)) {
        peers.pinged_by.push_back(from[other]);
    }
    return peers;
}

int RoundPlan::ping_of(int rank, int step) const
{
    const int place = place_[static_cast<std::size_t>(rank)];
    const std::vector<int>& own = members(host_of(rank));
    if (step == 0) {
        return own.size() > 1 ? own[static_cast<std::size_t>(place + 1) % own.size()] : -1;
    }
    const std::vector<int>& there = members((host_of(rank) + step) % hosts());
    return there[static_cast<std::size_t>(place) % there.size()];
}
