// SPDX-License-Identifier: BSD-3-Clause
// Checks one launch of master to workers: the master announces one number per worker,
// in rank order, and each worker reports the very number announced for it.
//
// Options: --bound N (the bound the program should have read) or --usage (started
// without one); --pinned EPOCH when the job's clock was pinned to that second.

#include <cstdlib>

#include <gtest/gtest.h>

#include "checks.hpp"
#include "launch.hpp"

namespace {

// The numbers the master announced, by destination; index 0 is unused.
std::vector<int> announced()
{
    std::vector<int> numbers(1, 0);
    const int bound = static_cast<int>(launch().number("bound"));
    const std::vector<std::string>& lines = job().lines(0);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int destination = static_cast<int>(i) + 1;
        int number = 0;
        narration::number_after(lines[i], "Master Node: The random number ", &number);
        EXPECT_EQ(lines[i], narration::announcement(number, bound, destination));
        numbers.push_back(number);
    }
    return numbers;
}

}  // namespace

TEST(Yollick, StartedWithoutABoundExplainsAndFails)
{
    if (!launch().has("usage")) {
        GTEST_SKIP() << "started with a bound";
    }
    expect_usage_failure("yollick N");
}

TEST(Yollick, EndsWithStatusZero)
{
    if (launch().has("usage")) {
        GTEST_SKIP();
    }
    expect_clean_exit();
    expect_no_node_errors();
    EXPECT_TRUE(job().untagged_out.empty());
}

TEST(Yollick, MasterAnnouncesOneNumberPerWorkerInRankOrder)
{
    if (launch().has("usage")) {
        GTEST_SKIP();
    }
    EXPECT_EQ(job().lines(0).size(), static_cast<std::size_t>(launch().nodes - 1));
    announced();
}

// Every worker's receipt, every number within the bound, nothing else printed.
TEST(Yollick, EachWorkerReportsTheNumberAnnouncedForIt)
{
    if (launch().has("usage")) {
        GTEST_SKIP();
    }
    const narration::Verdict verdict = narration::judge_master_workers(
        job(), launch().nodes, static_cast<int>(launch().number("bound")));
    expect_judged_passed(verdict);
    EXPECT_EQ(job().out.size(), static_cast<std::size_t>(launch().nodes == 1 ? 0 : launch().nodes));
}

TEST(Yollick, UnderAPinnedClockTheNumbersAreTheSeededSequence)
{
    if (launch().has("usage") || !launch().has("pinned")) {
        GTEST_SKIP() << "the clock ran free";
    }
    std::vector<int> numbers = announced();
    numbers.erase(numbers.begin());
    const int bound = static_cast<int>(launch().number("bound"));
    bool matched = false;
    for (const unsigned seed : pinned_seeds()) {
        matched = matched ||
                  draws_after_seed(seed, bound, static_cast<int>(numbers.size())) == numbers;
    }
    EXPECT_TRUE(matched) << "no seed near the pinned second gives these draws";
}
