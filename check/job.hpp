// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <functional>
#include <limits>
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
    int interrupted_by = 0;  // the signal for which the check stopped it, 0 when none
    double seconds = 0;      // from the launch until the launcher and its output have ended
    std::map<int, std::vector<std::string>> out;  // stdout lines by rank
    std::map<int, std::vector<std::string>> err;  // stderr lines by rank
    std::vector<std::string> untagged_out;        // stdout lines without a rank tag
    std::vector<std::string> untagged_err;        // the launcher's own messages, mostly
    std::string raw_out;
    std::string raw_err;
    // How many of the untagged lines came before the check stopped the job, all of
    // them unless it did: what a launcher says after that is said of the stop.
    std::size_t untagged_out_before_stop = std::numeric_limits<std::size_t>::max();
    std::size_t untagged_err_before_stop = std::numeric_limits<std::size_t>::max();

    bool stopped() const { return timed_out || interrupted_by != 0; }

    // The lines a rank wrote to stdout, empty when it wrote none.
    const std::vector<std::string>& lines(int rank) const;
    const std::vector<std::string>& errors(int rank) const;
};

// The launcher's own lines, those on stderr first, up to where the check stopped the
// job, one text.
std::string said_before_stop(const Job& job);

// The first line of a text, its line feed left off.
std::string first_line(const std::string& text);

// Runs the command to its end, reading both of its streams as they come, with nothing
// on its stdin. The command runs in a process group of its own. With a timeout
// (seconds, 0 for none), or once a stopping signal has come (stop.hpp), a launcher
// still running gets SIGTERM, and SIGKILL a few seconds later (at once on a second
// signal), as does its whole group; so does anything of the group still alive once the
// launcher has ended. A small guard in the group does the same if the check itself
// dies, however it dies.
//
// `on_output`, when given, is called a few times a second while the job runs, with what
// the job has written so far (its raw streams only) and the seconds since it started.
using JobWatch = std::function<void(const Job& so_far, double seconds)>;
Job run_job(const std::vector<std::string>& command, TagStyle style, double timeout = 0,
            const JobWatch& on_output = {});

// Splits tagged output into the job's per-rank lines; exposed for tests of the parser.
void split_tagged(const std::string& text, bool from_stderr, TagStyle style, Job* job);
