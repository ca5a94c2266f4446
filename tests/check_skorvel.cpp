// Checks one launch of the ring greeting: every node greets the node after it and
// acknowledges the node before it, and prints nothing else.

#include <gtest/gtest.h>

#include "launch.hpp"

TEST(Skorvel, EndsWithStatusZero)
{
    EXPECT_EQ(job().status, 0);
}

TEST(Skorvel, EveryNodeGreetsTheNextAndAcknowledgesThePrevious)
{
    const int size = launch().nodes;
    for (int rank = 0; rank < size; ++rank) {
        const int next = (rank + 1) % size;
        const int previous = (rank - 1 + size) % size;
        const std::vector<std::string> expected = {
            format("Goodbye cruel world, this is node %d sending my regards to node %d. ", rank,
                   next),
            format("Don't do it node %d, this is node %d receiving your cry for help! ",
                   previous, rank),
        };
        EXPECT_EQ(job().lines(rank), expected) << "node " << rank;
    }
}

TEST(Skorvel, NothingElseReachesStandardOutput)
{
    EXPECT_EQ(job().out.size(), static_cast<std::size_t>(launch().nodes));
    EXPECT_TRUE(job().untagged_out.empty());
    EXPECT_TRUE(job().err.empty());
}
