// SPDX-License-Identifier: BSD-3-Clause
// Checks one launch of the pairs round on a healthy machine or cluster: every node says
// where it runs, every exchange the plan holds was tried and worked, and the job ended
// by itself with status 0; by default in a few lines a node, and with --detail in a
// line for every ping.

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "launch.hpp"
#include "judge/pairs.hpp"

TEST(Pairs, EveryNodeSaysWhereItRunsAndEnds)
{
    EXPECT_EQ(job().status, 0);
    const pairs::Placement placement = pairs::place(job());
    EXPECT_TRUE(placement.complete(launch().nodes));
    for (int rank = 0; rank < launch().nodes; ++rank) {
        const std::vector<std::string>& lines = job().lines(rank);
        ASSERT_FALSE(lines.empty()) << "node " << rank;
        EXPECT_EQ(lines.back(), format("Node %d: done", rank));
    }
}

TEST(Pairs, EveryPairOfTheRoundWasTriedAndWorked)
{
    const pairs::Placement placement = pairs::place(job());
    ASSERT_TRUE(placement.complete(launch().nodes));
    const pairs::Round round = pairs::read_round(job(), placement, 1);
    EXPECT_TRUE(round.passed);
    EXPECT_TRUE(round.faults.empty()) << round.faults.front();
    EXPECT_TRUE(round.not_tried.empty()) << round.not_tried.size() << " directions not tried";
    if (launch().has("hosts")) {
        EXPECT_EQ(round.hosts, launch().number("hosts"));
    }
}

// A healthy round's output is linear in its nodes: where it runs, the hosts, one
// summary and its end, at any host count, and no ping in time told; --detail tells
// every ping answered.
TEST(Pairs, AHealthyNodeSumsItsRoundUpUnlessToldEveryPing)
{
    for (int rank = 0; rank < launch().nodes; ++rank) {
        const std::vector<std::string>& lines = job().lines(rank);
        const bool told = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find(" answered in ") != std::string::npos;
        });
        if (launch().has("detail")) {
            EXPECT_EQ(told, launch().nodes > 1) << "node " << rank;
        } else {
            // Beside the four, a ping gets a line only where it was slow (the simulator's
            // first steps can be, while its nodes still start).
            std::size_t slow = 0;
            for (const std::string& line : lines) {
                const std::size_t at = line.find(" answered in ");
                slow += at != std::string::npos && std::atof(line.c_str() + at + 13) > 5000 ? 1 : 0;
            }
            EXPECT_EQ(lines.size() - slow, 4u) << "node " << rank << ": " << lines.back();
        }
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find(": summary: pings answered ") != std::string::npos;
        })) << "node " << rank;
    }
}
