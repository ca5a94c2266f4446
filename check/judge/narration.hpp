// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// What each program must print, to the letter, and the judgement of one job of it
// against that: which nodes narrated what they should, which did not and how, and which
// exchanges between two nodes are shown to have worked or to have failed.

#include <cstdint>
#include <string>
#include <vector>

#include "read/output.hpp"
#include "text.hpp"

namespace narration {

// The programs' own texts, line feeds left off.
std::string greeting(int rank, int next);
std::string acknowledgement(int previous, int rank);
std::string entered(int bound);
std::string master_draw(int bound, int number);
std::string worker_number(int rank, int bound, int number);
std::string worker_draw(int rank, int bound, int number);
std::string sum(int size, std::int64_t total);
std::string announcement(int number, int bound, int destination);
std::string receipt(int rank, int number);

// How a line is read: the number it ends with (0 without one), and the number right
// after `prefix` where the line starts so (false, `number` untouched, where it does
// not). The line is then compared with the program's text to the letter.
std::int64_t last_number(const std::string& line);
bool number_after(const std::string& line, const std::string& prefix, int* number);

using text::format;

// A node that did not narrate what it should have.
struct Trouble {
    int rank = 0;
    std::string what;  // e.g. "a greeting without its acknowledgement"
    // Its kind, for a script: "narration" for a rank's lines against the program's, and
    // for the job's as a whole "timed_out", "stalled", "launcher_failed"...
    std::string code = "narration";
};

// A point-to-point message from one node to another: shown to have arrived, or blamed
// for a node's missing narration. A collective travels along the library's own tree,
// unseen, so its failures are told by node only.
struct Exchange {
    int from = 0;
    int to = 0;
    bool worked = false;
};

struct Verdict {
    std::string program;
    int nodes = 0;
    bool passed = false;
    bool singletons = false;  // every node ran as node 0 of a job of one
    int status = 0;
    bool timed_out = false;
    bool stalled = false;    // stopped when nothing more came for a while
    int interrupted_by = 0;  // the signal for which the check stopped the job
    double seconds = 0;
    std::vector<Trouble> troubles;  // in rank order; job-wide ones first
    std::vector<Exchange> exchanges;
};

// Each judges one finished job of `nodes` nodes.
Verdict judge_ring(const Job& job, int nodes);
Verdict judge_broadcast_sum(const Job& job, int nodes, int bound);
Verdict judge_master_workers(const Job& job, int nodes, int bound);

// How many lines a node of the named program prints, the master's empty first line
// included (any other command's nodes one line each), so that a job can be watched
// node by node as it runs.
std::size_t lines_of_node(const std::string& program, int rank, int nodes);

// One line of all a verdict's troubles, for a test's failure message.
std::string describe(const Verdict& verdict);

}  // namespace narration
