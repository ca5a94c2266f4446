// SPDX-License-Identifier: BSD-3-Clause
// Checks one launch of broadcast and sum: every worker shows 0, then the master's
// number, then a number of its own, and the master prints the true sum of them all.
//
// Options: --bound N (the bound the program should have read) or --usage (started
// without one); --pinned EPOCH when the job's clock was pinned to that second;
// --wide-sum when the sum must lie beyond the 32-bit range.

#include <climits>
#include <cstdlib>

#include <gtest/gtest.h>

#include "checks.hpp"
#include "launch.hpp"

namespace {

// What the job's lines say, read back; each line is also checked to the letter.
struct Narration {
    int master_number = 0;
    std::int64_t sum = 0;
    std::vector<int> worker_numbers;  // by rank; index 0 unused
};

int last_number(const std::string& line)
{
    return static_cast<int>(narration::last_number(line));
}

Narration read_narration()
{
    Narration told;
    const int bound = static_cast<int>(launch().number("bound"));
    const int size = launch().nodes;

    const std::vector<std::string>& master = job().lines(0);
    if (master.size() == 4) {
        told.master_number = last_number(master[2]);
        told.sum = narration::last_number(master[3]);
    }
    const std::vector<std::string> expected_master = {
        "",
        narration::entered(bound),
        narration::master_draw(bound, told.master_number),
        narration::sum(size, told.sum),
    };
    EXPECT_EQ(master, expected_master) << "master";

    told.worker_numbers.assign(size, 0);
    for (int rank = 1; rank < size; ++rank) {
        const std::vector<std::string>& lines = job().lines(rank);
        const int own = lines.size() == 3 ? last_number(lines[2]) : 0;
        told.worker_numbers[rank] = own;
        const std::vector<std::string> expected = {
            narration::worker_number(rank, bound, 0),
            narration::worker_number(rank, bound, told.master_number),
            narration::worker_draw(rank, bound, own),
        };
        EXPECT_EQ(lines, expected) << "node " << rank;
    }
    return told;
}

bool started_with_bound()
{
    return !launch().has("usage");
}

// Checks that apply to a job that ran to its end.
bool ran_to_the_end()
{
    return started_with_bound() && !launch().has("dead");
}

}  // namespace

TEST(Drevanth, StartedWithoutABoundExplainsAndFails)
{
    if (started_with_bound()) {
        GTEST_SKIP() << "started with a bound";
    }
    expect_usage_failure("drevanth N");
}

TEST(Drevanth, EndsWithStatusZeroAndNothingElsePrinted)
{
    if (!ran_to_the_end()) {
        GTEST_SKIP();
    }
    expect_clean_exit();
    expect_no_node_errors();
    EXPECT_TRUE(job().untagged_out.empty());
    EXPECT_EQ(job().out.size(), static_cast<std::size_t>(launch().nodes));
}

TEST(Drevanth, EveryNodeNarratesItsNumbersAndTheMasterTheTrueSum)
{
    if (!ran_to_the_end()) {
        GTEST_SKIP();
    }
    const narration::Verdict verdict = narration::judge_broadcast_sum(
        job(), launch().nodes, static_cast<int>(launch().number("bound")));
    expect_judged_passed(verdict);
    if (launch().has("wide-sum")) {
        EXPECT_GT(std::llabs(read_narration().sum), INT_MAX)
            << "the case should need more than 32 bits";
    }
}

TEST(Drevanth, UnderAPinnedClockEveryNodeDrawsTheMastersNumber)
{
    if (!ran_to_the_end() || !launch().has("pinned")) {
        GTEST_SKIP() << "the clock ran free";
    }
    const Narration told = read_narration();
    const int bound = static_cast<int>(launch().number("bound"));
    bool seeded = false;
    for (const unsigned seed : pinned_seeds()) {
        seeded = seeded || draws_after_seed(seed, bound, 1).front() == told.master_number;
    }
    EXPECT_TRUE(seeded) << "no seed near the pinned second gives " << told.master_number;
    for (int rank = 1; rank < launch().nodes; ++rank) {
        EXPECT_EQ(told.worker_numbers[rank], told.master_number) << "node " << rank;
    }
    EXPECT_EQ(told.sum, std::int64_t{told.master_number} * launch().nodes);
}

// Node 2 dies at the broadcast. Everything printed before it must still arrive: the
// master's opening lines and every worker's number before the broadcast.
TEST(Drevanth, WhenANodeDiesTheLinesBeforeTheBroadcastAreDelivered)
{
    if (!expect_failed_in_good_time()) {
        GTEST_SKIP() << "no node was killed";
    }
    const int bound = static_cast<int>(launch().number("bound"));
    const std::vector<std::string> master = first_lines(0, 3);
    ASSERT_EQ(master.size(), 3u) << "the master's opening lines were lost";
    EXPECT_EQ(master[0], "");
    EXPECT_EQ(master[1], narration::entered(bound));
    EXPECT_EQ(master[2], narration::master_draw(bound, last_number(master[2])));
    for (int rank = 1; rank < launch().nodes; ++rank) {
        EXPECT_EQ(first_lines(rank, 1),
                  std::vector<std::string>{narration::worker_number(rank, bound, 0)})
            << "node " << rank;
    }
}
