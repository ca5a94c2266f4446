// SPDX-License-Identifier: BSD-3-Clause
// Checks where the nodes of a job ran: each node prints the IPv4 address of its host,
// and nodes fill the hosts in rank order, --slots at a time.
//
// Options: --slots S --first-host A, the last byte of the first host's address; the
// hosts follow it one by one.

#include <gtest/gtest.h>

#include "checks.hpp"
#include "launch.hpp"

TEST(Placement, EveryNodeRunsOnTheHostItsRankFalls)
{
    expect_clean_exit();
    const int slots = static_cast<int>(launch().number("slots"));
    const int first = static_cast<int>(launch().number("first-host"));
    for (int rank = 0; rank < launch().nodes; ++rank) {
        const std::string address = format(" inet 198.18.0.%d/", first + rank / slots);
        const std::vector<std::string>& lines = job().lines(rank);
        ASSERT_EQ(lines.size(), 1u) << "node " << rank;
        EXPECT_NE(lines[0].find(address), std::string::npos)
            << "node " << rank << " should run on the host with" << address << ", but said: "
            << lines[0];
    }
}
