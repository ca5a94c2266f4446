// SPDX-License-Identifier: BSD-3-Clause
// Checks one launch of the ring greeting: every node greets the node after it and
// acknowledges the node before it, and prints nothing else.

#include <gtest/gtest.h>

#include "checks.hpp"
#include "launch.hpp"

TEST(Skorvel, EndsWithStatusZero)
{
    if (launch().has("dead")) {
        GTEST_SKIP();
    }
    expect_clean_exit();
}

namespace {

// The two lines of one node, as it sees its place in the ring.
std::vector<std::string> ring_lines(int rank, int size)
{
    return {narration::greeting(rank, (rank + 1) % size),
            narration::acknowledgement((rank - 1 + size) % size, rank)};
}

}  // namespace

TEST(Skorvel, EveryNodeGreetsTheNextAndAcknowledgesThePrevious)
{
    if (launch().has("singletons") || launch().has("dead")) {
        GTEST_SKIP();
    }
    const narration::Verdict verdict = narration::judge_ring(job(), launch().nodes);
    expect_judged_passed(verdict);
}

// What a launcher that cannot tell the tasks their ranks produces: each task a ring of
// one. Seen here, the group checks above fail.
TEST(Skorvel, SingletonsEachGreetThemselves)
{
    if (!launch().has("singletons")) {
        GTEST_SKIP();
    }
    for (int task = 0; task < launch().nodes; ++task) {
        EXPECT_EQ(job().lines(task), ring_lines(0, 1)) << "task " << task;
    }
    const narration::Verdict verdict = narration::judge_ring(job(), launch().nodes);
    EXPECT_TRUE(verdict.singletons) << narration::describe(verdict);
    EXPECT_FALSE(verdict.passed);
}

// Every node greets before its first exchange, the dead one too, so every greeting
// must have reached the launcher before the job was torn down.
TEST(Skorvel, WhenANodeDiesEveryGreetingIsDelivered)
{
    if (!expect_failed_in_good_time()) {
        GTEST_SKIP() << "no node was killed";
    }
    const int size = launch().nodes;
    for (int rank = 0; rank < size; ++rank) {
        EXPECT_EQ(first_lines(rank, 1), std::vector<std::string>{ring_lines(rank, size)[0]})
            << "node " << rank;
    }
}

TEST(Skorvel, NothingElseReachesStandardOutput)
{
    EXPECT_EQ(job().out.size(), static_cast<std::size_t>(launch().nodes));
    EXPECT_TRUE(job().untagged_out.empty());
    if (!launch().has("dead")) {
        EXPECT_TRUE(job().err.empty());
    }
}
