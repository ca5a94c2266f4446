#pragma once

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
