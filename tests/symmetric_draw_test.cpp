// SPDX-License-Identifier: BSD-3-Clause
// The draw's arithmetic at the points where it is easiest to get wrong: the two ends
// of the range, either side of a unit step, the truncation around zero, and bounds
// whose negation or doubling leaves the 32-bit range.

#include <climits>
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "symmetric_draw.hpp"

namespace {

constexpr int kMaxOutput = 2147483647;

struct Case {
    int bound;
    int output;
    int value;
};

void PrintTo(const Case& one, std::ostream* out)
{
    *out << "bound " << one.bound << ", output " << one.output << " -> " << one.value;
}

class SymmetricFromOutput : public testing::TestWithParam<Case> {};

TEST_P(SymmetricFromOutput, MapsOneGeneratorOutputToOneValue)
{
    const Case& c = GetParam();
    EXPECT_EQ(symmetric_from_output(c.output, c.bound), c.value)
        << "bound " << c.bound << ", output " << c.output;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SymmetricFromOutput,
    testing::Values(
        // Only the extreme outputs reach the ends.
        Case{10, 0, -10}, Case{10, kMaxOutput, 10}, Case{10, kMaxOutput - 1, 9},
        // 2147483647 / 20 lies between these two: x = -9.0000000033 and -8.9999999939.
        Case{10, 107374182, -9}, Case{10, 107374183, -8},
        // Just below and above the middle: x = -0.0000000047 and +0.0000000047,
        // both truncated toward zero rather than floored.
        Case{10, 1073741823, 0}, Case{10, 1073741824, 0},
        Case{0, 0, 0}, Case{0, 123456789, 0}, Case{0, kMaxOutput, 0},
        // A negative bound gives the same range, its ends swapped.
        Case{-3, 0, 3}, Case{-3, kMaxOutput, -3},
        // 2 * 2^30 has no 32-bit form, yet the ends are exact.
        Case{1 << 30, 0, -(1 << 30)}, Case{1 << 30, kMaxOutput, 1 << 30},
        Case{INT_MAX, 0, -INT_MAX}, Case{INT_MAX, kMaxOutput, INT_MAX},
        // -INT_MIN has no int: output 0 gives the nearest value of the range.
        Case{INT_MIN, 0, INT_MAX}, Case{INT_MIN, 1, 2147483646},
        Case{INT_MIN, kMaxOutput, INT_MIN}));

TEST(DrawSymmetric, ConsumesExactlyOneGeneratorOutput)
{
    std::srand(2024);
    const int first = std::rand();
    const int second = std::rand();

    std::srand(2024);
    EXPECT_EQ(draw_symmetric(1000000), symmetric_from_output(first, 1000000));
    EXPECT_EQ(std::rand(), second);
}

TEST(DrawSymmetric, EqualSeedsGiveEqualSequences)
{
    int first[8];
    std::srand(77);
    for (int& value : first) {
        value = draw_symmetric(INT_MAX);
    }
    std::srand(77);
    for (int value : first) {
        EXPECT_EQ(draw_symmetric(INT_MAX), value);
    }
}

TEST(SeedFromClock, SeedsWithTheCurrentSecond)
{
    // Retried when the second turns between the two seedings.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::time_t before = std::time(nullptr);
        seed_from_clock();
        const int drawn = std::rand();
        if (std::time(nullptr) != before) {
            continue;
        }
        std::srand(static_cast<unsigned>(before));
        EXPECT_EQ(drawn, std::rand());
        return;
    }
    FAIL() << "the clock kept turning";
}

}  // namespace
