// SPDX-License-Identifier: BSD-3-Clause
#include "range_bound.hpp"

#include <cctype>
#include <cstdio>

#include "node_context.hpp"

// Turns a program's first argument into the int that bounds its draws, and has the master print
// the usage line. When the argument is missing, read_range_bound returns false and leaves the
// bound as it was.
int parse_range_bound(const char* text)
{
    while (std::isspace(static_cast<unsigned char>(*text))) {
        ++text;
    }
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') {
        ++text;
    }
    // The magnitude stops at the range's end, so that it never overflows however many
    // digits follow.
    const long long limit = negative ? 2147483648LL : 2147483647LL;
    long long magnitude = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        magnitude = magnitude * 10 + (*text - '0');
        // Clamping after each digit keeps the next multiplication small: 2147483650 becomes
        // 2147483647, and further digits clamp again.
        if (magnitude > limit) {
            magnitude = limit;
        }
    }
    return static_cast<int>(negative ? -magnitude : magnitude);
}

bool read_range_bound(int argc, char** argv, int* bound)
{
    if (argc < 2) {
        return false;
    }
    *bound = parse_range_bound(argv[1]);
    return true;
}

void report_usage(const NodeContext& node, const char* synopsis)
{
    if (node.is_master()) {
        std::fprintf(stderr, "usage: %s\n", synopsis);
    }
}
