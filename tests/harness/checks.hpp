// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Checks that more than one program's checker makes.

// A program started without its argument: one usage line from the master on stderr,
// nothing on stdout, and a failed job.
void expect_usage_failure(const char* synopsis);

// No node wrote to stderr.
void expect_no_node_errors();

// The seeds a node may have taken under a clock pinned with --pinned EPOCH: the pinned
// clock starts at that second in every process and then runs on.
std::vector<unsigned> pinned_seeds();

// The first `count` draws of a generator seeded with `seed`.
std::vector<int> draws_after_seed(unsigned seed, int bound, int count);

// A job in which node --dead R was killed: it failed, and ended by itself in good time.
// Gives false when the launch had no dead node.
bool expect_failed_in_good_time();

// The first `count` lines a node printed, or all of them when it printed fewer.
std::vector<std::string> first_lines(int rank, std::size_t count);
