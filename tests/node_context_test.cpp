// SPDX-License-Identifier: BSD-3-Clause
// The node runtime's exchanges, run on every node of a job. Every node runs the same
// tests in the same order, so the collectives inside them always match up.
//
// usage: node_context_test EXPECTED-NODE-COUNT

#include <climits>
#include <cstdint>
#include <cstdlib>

#include <gtest/gtest.h>

#include "node_context.hpp"

namespace {

NodeContext node;
int expected_size = 0;

// A value that no exchange in these tests sends, to show what was overwritten.
constexpr int kUntouched = -77;

// Reports only failures on workers, so a passing job prints one summary, the master's.
class FailuresOnly : public testing::EmptyTestEventListener {
    void OnTestPartResult(const testing::TestPartResult& result) override
    {
        if (result.failed()) {
            std::printf("%s:%d: Failure on node %d\n%s\n", result.file_name(),
                        result.line_number(), node.rank(), result.summary());
        }
    }
};

}  // namespace

TEST(NodeContext, KnowsItsPlaceInTheGroup)
{
    EXPECT_EQ(node.size(), expected_size);
    EXPECT_GE(node.rank(), 0);
    EXPECT_LT(node.rank(), node.size());
    EXPECT_EQ(node.is_master(), node.rank() == kMasterRank);
}

TEST(NodeContext, BroadcastOverwritesEveryWorkerAndKeepsTheMaster)
{
    int value = node.is_master() ? 123456 : kUntouched - node.rank();
    node.broadcast_int(&value);
    EXPECT_EQ(value, 123456);

    int negative = node.is_master() ? -2147483647 - 1 : 0;
    node.broadcast_int(&negative);
    EXPECT_EQ(negative, -2147483647 - 1);
}

TEST(NodeContext, SumWritesOnlyTheMastersReceivingInteger)
{
    const int value = node.rank() + 1;
    std::int64_t sum = kUntouched;
    node.sum_to_master(&value, &sum);
    if (node.is_master()) {
        EXPECT_EQ(sum, node.size() * (node.size() + 1) / 2);
    } else {
        EXPECT_EQ(sum, kUntouched);
    }
}

TEST(NodeContext, SumIsExactBeyondThe32BitRange)
{
    const int value = node.is_master() ? INT_MIN : INT_MAX;
    std::int64_t sum = 0;
    node.sum_to_master(&value, &sum);
    if (node.is_master()) {
        EXPECT_EQ(sum, std::int64_t{INT_MIN} + std::int64_t{INT_MAX} * (node.size() - 1));
    }

    const int large = 2000000000;
    node.sum_to_master(&large, &sum);
    if (node.is_master()) {
        EXPECT_EQ(sum, std::int64_t{2000000000} * node.size());
    }
}

TEST(NodeContext, MasterReachesEveryWorkerPointToPoint)
{
    if (node.is_master()) {
        for (int worker = 1; worker < node.size(); ++worker) {
            const int value = 1000 + worker;
            node.send_int(&value, worker);
        }
        // And back, so that a receive on the master is shown too.
        for (int worker = 1; worker < node.size(); ++worker) {
            int value = kUntouched;
            node.receive_int(&value, worker);
            EXPECT_EQ(value, -(1000 + worker));
        }
    } else {
        int value = kUntouched;
        node.receive_int(&value, kMasterRank);
        EXPECT_EQ(value, 1000 + node.rank());
        value = -value;
        node.send_int(&value, kMasterRank);
    }
}

TEST(NodeContext, SendReceiveShiftsAroundARing)
{
    // Both directions, so that a node that mixes up its two partners is caught
    // whenever the ring has more than two nodes.
    const int rank = node.rank();
    const int next = (rank + 1) % node.size();
    const int previous = (rank - 1 + node.size()) % node.size();

    int from_previous = kUntouched;
    node.send_receive_int(&rank, next, &from_previous, previous);
    EXPECT_EQ(from_previous, previous);

    int from_next = kUntouched;
    node.send_receive_int(&rank, previous, &from_next, next);
    EXPECT_EQ(from_next, next);
}

int main(int argc, char** argv)
{
    node.start(&argc, &argv);
    testing::InitGoogleTest(&argc, argv);
    expected_size = argc > 1 ? std::atoi(argv[1]) : 0;

    if (!node.is_master()) {
        testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
        delete listeners.Release(listeners.default_result_printer());
        listeners.Append(new FailuresOnly);
    }
    const int failed = RUN_ALL_TESTS();

    node.finish();
    return failed;
}
