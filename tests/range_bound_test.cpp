// SPDX-License-Identifier: BSD-3-Clause
// The bound is read as atoi reads it, but saturates where atoi would wrap.

#include <climits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "range_bound.hpp"

namespace {

struct Case {
    const char* text;
    int bound;
};

// Each case by its text as a C literal would show it, not by its bytes.
void PrintTo(const Case& one, std::ostream* out)
{
    *out << '"';
    // Tabs and newlines are spelled out, so that a case prints on one line. The std::string in the
    // last arm gives the nested conditionals a common type with the literals.
    for (const char* c = one.text; *c; ++c) {
        *out << (*c == '\t' ? "\\t" : *c == '\n' ? "\\n" : std::string(1, *c));
    }
    *out << "\" -> " << one.bound;
}

class ParseRangeBound : public testing::TestWithParam<Case> {};

TEST_P(ParseRangeBound, ReadsLikeAtoiButSaturates)
{
    EXPECT_EQ(parse_range_bound(GetParam().text), GetParam().bound)
        << '"' << GetParam().text << '"';
}

// "\t\n -42 7" gives -42: leading whitespace is skipped, and the space after 42 ends the number.
// "- 5" gives 0, since a digit must follow the sign directly. 2147483647 still fits, and one more
// stays at INT_MAX. The 30-digit text would overflow a 64-bit integer too, so saturation cannot
// rest on a wider type alone.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseRangeBound,
    testing::Values(Case{"10", 10}, Case{" 12", 12}, Case{"\t\n -42 7", -42}, Case{"+7x", 7},
                    Case{"abc", 0}, Case{"", 0}, Case{"-", 0}, Case{"- 5", 0}, Case{"-0", 0},
                    Case{"007", 7}, Case{"2147483647", INT_MAX}, Case{"-2147483648", INT_MIN},
                    Case{"2147483648", INT_MAX}, Case{"-2147483649", INT_MIN},
                    Case{"99999999999", INT_MAX}, Case{"-99999999999", INT_MIN},
                    Case{"123456789012345678901234567890", INT_MAX}));

TEST(ReadRangeBound, TakesTheFirstArgumentOnly)
{
    // Writable arrays, because argv holds char* and a string literal does not convert to that in
    // C++.
    char program[] = "yollick";
    char first[] = "25";
    char second[] = "99";
    char* argv[] = {program, first, second, nullptr};
    int bound = 0;
    EXPECT_TRUE(read_range_bound(3, argv, &bound));
    EXPECT_EQ(bound, 25);
}

TEST(ReadRangeBound, ReportsAMissingArgument)
{
    char program[] = "yollick";
    char* argv[] = {program, nullptr};
    // Starts at a nonzero value, so that a failed read that stored 0 would show.
    int bound = 5;
    EXPECT_FALSE(read_range_bound(1, argv, &bound));
    EXPECT_EQ(bound, 5);
}

}  // namespace
