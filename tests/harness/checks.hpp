// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "judge/narration.hpp"

// Checks that more than one program's checker makes.

// A program started without its argument: one usage line from the master on stderr,
// nothing on stdout, and a failed job.
void expect_usage_failure(const char* synopsis);

// The job ended by itself with status 0; or, given --may-hang-at-exit SECONDS, it may
// instead have been stopped after that long, every node's lines having been checked
// all the same: where a library hangs in its exit, as MPICH's UCX does over TCP.
void expect_clean_exit();

// The judge's verdict passed; under --may-hang-at-exit, a job stopped in its exit
// passes too where that is all the judge found against it.
void expect_judged_passed(const narration::Verdict& verdict);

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
