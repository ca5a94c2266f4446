// SPDX-License-Identifier: BSD-3-Clause
#include "checks.hpp"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "launch.hpp"
#include "symmetric_draw.hpp"

// Holds a finished job against what a program's checker expects of it, reading the recorded output
// through job() and the launch's options through launch(). The expect_ functions record mismatches
// with EXPECT_, so one failure does not stop the checks after it. The others return seeds, draws
// or lines for the caller to compare itself.
void expect_usage_failure(const char* synopsis)
{
    EXPECT_NE(job().status, 0);
    EXPECT_TRUE(job().out.empty());
    // smpirun reports a failed run on stdout; the other launchers say nothing there.
    if (launch().tags != TagStyle::by_content) {
        EXPECT_TRUE(job().untagged_out.empty());
    }
    const std::vector<std::string> usage = {std::string("usage: ") + synopsis};
    EXPECT_EQ(job().errors(0), usage);
    // err has one entry for each rank with lines there, so a size of one, beside rank 0's usage
    // line, rules out every other rank.
    EXPECT_EQ(job().err.size(), 1u) << "only the master explains";
}

void expect_no_node_errors()
{
    EXPECT_TRUE(job().err.empty());
}

std::vector<unsigned> pinned_seeds()
{
    const long long pinned = launch().number("pinned");
    // A slow, crowded machine may take a second or two to reach the seeding.
    return {static_cast<unsigned>(pinned), static_cast<unsigned>(pinned + 1),
            static_cast<unsigned>(pinned + 2)};
}

std::vector<int> draws_after_seed(unsigned seed, int bound, int count)
{
    // Seeds once, before the loop: seeding at each draw would restart the sequence. This resets
    // the whole process's std::rand.
    std::srand(seed);
    std::vector<int> draws;
    for (int i = 0; i < count; ++i) {
        draws.push_back(draw_symmetric(bound));
    }
    return draws;
}

bool expect_failed_in_good_time()
{
    if (!launch().has("dead")) {
        return false;
    }
    EXPECT_NE(job().status, 0);
    // Far below the test's own timeout: the launcher must notice the death itself.
    EXPECT_LT(job().seconds, 20.0);
    return true;
}

std::vector<std::string> first_lines(int rank, std::size_t count)
{
    const std::vector<std::string>& lines = job().lines(rank);
    // Without the min, a node that printed 3 lines when 5 were asked for would be read past its
    // end.
    return {lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(count, lines.size()))};
}

void expect_clean_exit()
{
    if (launch().has("may-hang-at-exit") && job().timed_out) {
        std::cout << "the job did not exit and was stopped; its lines were checked as they came\n";
        return;
    }
    EXPECT_FALSE(job().timed_out);
    EXPECT_EQ(job().status, 0);
}

void expect_judged_passed(const narration::Verdict& verdict)
{
    // The judge's sentence is compared word for word, so rewording it there would make a tolerated
    // hang fail here.
    const bool only_hung_at_exit =
        launch().has("may-hang-at-exit") && job().timed_out && verdict.troubles.size() == 1 &&
        verdict.troubles[0].rank < 0 &&
        verdict.troubles[0].what == "every rank printed its lines; the job did not exit";
    EXPECT_TRUE(verdict.passed || only_hung_at_exit) << narration::describe(verdict);
}

