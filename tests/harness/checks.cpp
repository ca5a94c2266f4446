#include "checks.hpp"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "launch.hpp"
#include "symmetric_draw.hpp"

void expect_usage_failure(const char* synopsis)
{
    EXPECT_NE(job().status, 0);
    EXPECT_TRUE(job().out.empty());
    EXPECT_TRUE(job().untagged_out.empty());
    const std::vector<std::string> usage = {std::string("usage: ") + synopsis};
    EXPECT_EQ(job().errors(0), usage);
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
    std::srand(seed);
    std::vector<int> draws;
    for (int i = 0; i < count; ++i) {
        draws.push_back(draw_symmetric(bound));
    }
    return draws;
}
