// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <map>
#include <string>
#include <vector>

// How a launcher marks each line with the rank that wrote it.
enum class TagStyle {
    open_mpi,  // mpiexec --tag-output:  "[1,3]<stdout>:text"   (Open MPI 4)
    open_mpi5, // mpiexec --tag-output:  "[1,3]<stdout>: text"  (Open MPI 5 adds a blank)
    mpich,     // mpiexec -prepend-rank: "[3] text"
    slurm,     // srun --label:          " 3: text"
    by_content, // smpirun, untagged: each of the programs' lines names its node
};

bool parse_tag_style(const std::string& name, TagStyle* style);

// One finished launch, its output split by the node that wrote it. Lines keep their
// order within a node; nothing is kept of the interleaving across nodes.
struct Job {
    int status = -1;         // the launcher's exit status; 128 + signal when it was killed
    bool started = false;    // false when the launcher could not be run at all
    std::string start_error; // why not, as the system said it
    bool timed_out = false;  // the launcher was stopped because the time ran out
    double seconds = 0;      // from the launch until the launcher and its output have ended
    std::map<int, std::vector<std::string>> out;  // stdout lines by rank
    std::map<int, std::vector<std::string>> err;  // stderr lines by rank
    std::vector<std::string> untagged_out;        // stdout lines without a rank tag
    std::vector<std::string> untagged_err;        // the launcher's own messages, mostly
    std::string raw_out;
    std::string raw_err;

    // The lines a rank wrote to stdout, empty when it wrote none.
    const std::vector<std::string>& lines(int rank) const;
    const std::vector<std::string>& errors(int rank) const;
};

// Runs the command to its end, reading both of its streams as they come. The command
// runs in a process group of its own. With a timeout (seconds, 0 for none), a launcher
// still running then gets SIGTERM, and SIGKILL a few seconds later, as does its whole
// group; so does anything of the group still alive once the launcher has ended.
Job run_job(const std::vector<std::string>& command, TagStyle style, double timeout = 0);

// Splits tagged output into the job's per-rank lines; exposed for tests of the parser.
void split_tagged(const std::string& text, bool from_stderr, TagStyle style, Job* job);
