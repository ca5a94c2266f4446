// SPDX-License-Identifier: BSD-3-Clause
#pragma once

class NodeContext;

// The exit status of a program started without its argument.
constexpr int kUsageStatus = 2;

// Reads a range bound as atoi does (leading white space, an optional sign, decimal
// digits, the rest ignored, no digits giving 0), except that a value beyond the 32-bit
// range saturates to INT_MAX or INT_MIN instead of wrapping.
int parse_range_bound(const char* text);

// Takes the bound from the first argument; false when there is none.
bool read_range_bound(int argc, char** argv, int* bound);

// The master alone says how to call the program, so the job shows the line once.
void report_usage(const NodeContext& node, const char* synopsis);
