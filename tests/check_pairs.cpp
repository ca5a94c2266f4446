// SPDX-License-Identifier: BSD-3-Clause
// Checks one launch of the pairs round on a healthy machine or cluster: every node says
// where it runs, every exchange the plan holds was tried and worked, and the job ended
// by itself with status 0.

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
