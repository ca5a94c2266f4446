// SPDX-License-Identifier: BSD-3-Clause
// Checks one launch of the pairs round on a healthy machine or cluster: every node says
// where it runs, every exchange the plan holds was tried and worked, and the job ended
// by itself with status 0; by default in a few lines a node, and with --detail in a
// line for every ping.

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
// every ping answered. (Only the node's own lines count, not what a library or the
// launcher wrote behind its tag.)
TEST(Pairs, AHealthyNodeSumsItsRoundUpUnlessToldEveryPing)
{
    for (int rank = 0; rank < launch().nodes; ++rank) {
        const std::string own = format("Node %d: ", rank);
        std::size_t lines = 0, slow = 0, told = 0;
        for (const std::string& line : job().lines(rank)) {
            if (line.rfind(own, 0) != 0) {
                continue;
            }
            ++lines;
            const std::size_t at = line.find(" answered in ");
            told += at != std::string::npos ? 1 : 0;
            // Beside the four, a ping gets a line only where it was slow, over 5 ms
            // (5000 us as printed, rounded), as the simulator's first steps can be
            // while its nodes still start.
            slow += at != std::string::npos && std::atof(line.c_str() + at + 13) >= 5000 ? 1 : 0;
        }
        if (launch().has("detail")) {
            EXPECT_EQ(told > 0, launch().nodes > 1) << "node " << rank;
        } else {
            EXPECT_LE(lines - slow, 4u) << "node " << rank;
        }
    }
}
