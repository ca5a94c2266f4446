// SPDX-License-Identifier: BSD-3-Clause
// Where the pairs round's failures point, from what crossed each way between its hosts
// alone: a host, a link, one direction of one, or the library's choice of network.

#include <gtest/gtest.h>

#include <set>

#include "judge/pairs.hpp"

namespace {

// A way between two hosts as the round saw it: "ok" every message arrived, "dead" none
// did, "lossy" one of three did not.
enum class Way { ok, dead, lossy };

struct Case {
    const char* name;
    int hosts;
    std::vector<std::tuple<int, int, Way>> ways;  // (from, to, way); the rest are ok
    std::vector<std::string> faults;              // each must be told, in this order
    std::set<int> blamed;                          // the hosts to look at
};

// Its name, where a test's name shows its case (gtest_discover_tests lists it).
void PrintTo(const Case& one, std::ostream* out)
{
    *out << one.name;
}

pairs::Round round_of(const Case& c)
{
    pairs::Round round;
    round.hosts = c.hosts;
    for (int from = 0; from < c.hosts; ++from) {
        for (int to = 0; to < c.hosts; ++to) {
            if (from != to) {
                pairs::Direction& direction = round.directions[{from, to}];
                direction.expected = 3;
                direction.worked = 3;
            }
        }
    }
    for (const auto& [from, to, way] : c.ways) {
        pairs::Direction& direction = round.directions[{from, to}];
        direction.expected = 3;
        direction.worked = way == Way::ok ? 3 : way == Way::lossy ? 2 : 0;
        direction.late = 0;
        direction.failed = 3 - direction.worked;
    }
    return round;
}

class PlaceFaults : public testing::TestWithParam<Case> {};

TEST_P(PlaceFaults, NameTheHostOrLinkTheEvidencePointsAt)
{
    const Case& c = GetParam();
    pairs::Round round = round_of(c);
    const std::vector<std::string> names = {"a", "b", "c", "d", "e"};
    pairs::place_faults({names.begin(), names.begin() + c.hosts}, &round);
    EXPECT_EQ(round.faults, c.faults);
    std::set<int> blamed;
    for (const auto& [host, why] : round.blamed) {
        blamed.insert(host);
    }
    EXPECT_EQ(blamed, c.blamed);
}

INSTANTIATE_TEST_SUITE_P(
    Rounds, PlaceFaults,
    testing::Values(
        Case{"healthy", 4, {}, {}, {}},
        Case{"cut_link", 3, {{0, 2, Way::dead}, {2, 0, Way::dead}},
             {"the path between a and c: no message crossed it, either way"}, {}},
        Case{"one_direction", 3, {{0, 2, Way::dead}},
             {"from a to c only: 3 of 3 messages did not get through (c to a works)"}, {}},
        Case{"lossy_link", 3, {{0, 1, Way::lossy}, {1, 0, Way::lossy}},
             {"the path between a and b: 1 of 3 messages from a and 1 of 3 messages from b did not get through"},
             {}},
        // Two hosts: the host and the one link to it cannot be told apart.
        Case{"two_hosts", 2, {{0, 1, Way::dead}, {1, 0, Way::dead}},
             {"the path between a and b: no message crossed it, either way"}, {}},
        Case{"unreachable", 4, {{0, 1, Way::dead}, {2, 1, Way::dead}, {3, 1, Way::dead},
                                {1, 0, Way::dead}, {1, 2, Way::dead}, {1, 3, Way::dead}},
             {"b is unreachable: no message crossed between it and the other hosts, either way"}, {1}},
        Case{"firewalled", 4, {{0, 1, Way::dead}, {2, 1, Way::dead}, {3, 1, Way::dead}},
             {"b is unreachable from the other hosts (its own messages reach them)"}, {1}},
        Case{"cannot_reach", 4, {{1, 0, Way::dead}, {1, 2, Way::dead}, {1, 3, Way::dead}},
             {"b cannot reach the other hosts (theirs reach it)"}, {1}},
        Case{"no_network", 3, {{0, 1, Way::dead}, {1, 0, Way::dead}, {0, 2, Way::dead},
                               {2, 0, Way::dead}, {1, 2, Way::dead}, {2, 1, Way::dead}},
             {"no message crossed between any two hosts: the library cannot use the network between them "
              "(see which interface or address it picks)"},
             {}},
        // Links failing all around one host, not one of them dead: that host first.
        Case{"common_host", 4, {{0, 1, Way::lossy}, {1, 2, Way::lossy}},
             {"from a to b only: 1 of 3 messages did not get through (b to a works)",
              "from b to c only: 1 of 3 messages did not get through (c to b works)",
              "every failure above involves b: look at it first (a firewall on it, say, or its network card)"},
             {1}},
        Case{"within_a_host", 3, {{1, 1, Way::lossy}}, {"within b: 1 of 3 messages did not get through"}, {1}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
