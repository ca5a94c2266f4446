// SPDX-License-Identifier: BSD-3-Clause
// The pairs round's plan, on layouts of hosts of equal and unequal sizes: every ordered
// pair of hosts is tried in exactly one step, every ping is awaited by the node it goes
// to, and no node pings more than one node a step.

#include <map>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "round_plan.hpp"

namespace {

struct Layout {
    const char* name;
    std::vector<int> host_of_rank;
};

// Its name, where a test's name shows its case (gtest_discover_tests lists it).
void PrintTo(const Layout& one, std::ostream* out)
{
    *out << one.name;
}

class PlanOf : public testing::TestWithParam<Layout> {};

TEST_P(PlanOf, TriesEveryOrderedPairOfHostsOnceAndAwaitsEveryPing)
{
    std::vector<std::uint64_t> keys;
    for (const int host : GetParam().host_of_rank) {
        keys.push_back(static_cast<std::uint64_t>(host) * 7919);  // any key will do
    }
    const RoundPlan plan(keys);
    const int nodes = static_cast<int>(keys.size());
    std::map<std::pair<int, int>, std::set<int>> steps_of_pair;  // (from host, to host)
    for (int step = 0; step < plan.steps(); ++step) {
        std::multiset<std::pair<int, int>> sent, awaited;
        for (int rank = 0; rank < nodes; ++rank) {
            const StepPeers peers = plan.peers(rank, step);
            EXPECT_EQ(plan.ping_of(rank, step), peers.ping) << "rank " << rank << " step " << step;
            if (peers.ping >= 0) {
                sent.insert({rank, peers.ping});
                steps_of_pair[{plan.host_of(rank), plan.host_of(peers.ping)}].insert(step);
                // Within a host in step 0 only, across hosts in every other step.
                EXPECT_EQ(step == 0, plan.host_of(rank) == plan.host_of(peers.ping));
            }
            for (const int from : peers.pinged_by) {
                awaited.insert({from, rank});
            }
        }
        EXPECT_EQ(sent, awaited) << "step " << step;
    }
    for (int from = 0; from < plan.hosts(); ++from) {
        for (int to = 0; to < plan.hosts(); ++to) {
            const std::set<int>& steps = steps_of_pair[{from, to}];
            if (from != to || plan.members(from).size() > 1) {
                EXPECT_EQ(steps.size(), 1u) << "host " << from << " to host " << to;
            } else {
                EXPECT_TRUE(steps.empty()) << "a node alone on its host pings itself";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PlanOf,
    testing::Values(Layout{"one_node", {0}}, Layout{"one_host", {0, 0, 0, 0}},
                    Layout{"two_a_host", {0, 0, 1, 1, 2, 2, 3, 3}},
                    Layout{"one_a_host", {0, 1, 2, 3, 4}},
                    Layout{"unequal_hosts", {0, 1, 1, 1, 2, 2}},
                    Layout{"interleaved", {0, 1, 0, 1, 2, 0}},
                    Layout{"a_big_and_a_lone_host", {0, 0, 0, 0, 0, 1}}),
    [](const testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

}  // namespace
