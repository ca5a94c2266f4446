// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// What a job printed, split by the rank that wrote each line, as it arrives. A
// launcher's output is untrusted: any bytes, any length, any tags. So each stream
// keeps a bounded amount, each line a bounded length, every line is made printable
// once, here, and a tag is read only where the launcher puts one.

#include <cstddef>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// How a launcher marks each line with the rank that wrote it.
enum class TagStyle {
    open_mpi,   // mpiexec --tag-output:  "[1,3]<stdout>:text"   (Open MPI 4)
    open_mpi5,  // mpiexec --tag-output:  "[1,3]<stdout>: text"  (Open MPI 5 adds a blank)
    mpich,      // mpiexec -prepend-rank: "[3] text"
    slurm,      // srun --label:          " 3: text"
    by_content, // smpirun, untagged: each of the programs' lines names its node
    none,       // a plain command's output: no line is a rank's
};

bool parse_tag_style(const std::string& name, TagStyle* style);

// What one job keeps at most of its two streams together: the bytes of its lines, each
// line counted with what keeping it costs besides, and a rank's first line with what a
// rank of its own costs (its entry and its list); and the length of one line. Measured
// (bench: a million lines of 55 bytes): 96 bytes resident a line within a rank, 192 a
// line of a rank of its own; counted 119 and 231.
inline constexpr std::size_t kKeptPerJob = std::size_t{128} << 20;
inline constexpr std::size_t kLineCost = 64;
inline constexpr std::size_t kRankCost = 112;
inline constexpr std::size_t kLongestLine = std::size_t{64} << 10;
// The most ranks a job may have: more than any machine runs today.
inline constexpr int kMostRanks = 1 << 24;

// One finished launch, its output split by the node that wrote it. Lines keep their
// order within a node; nothing is kept of the interleaving across nodes.
struct Job {
    int status = -1;         // the launcher's exit status; 128 + signal when it was killed
    bool started = false;    // false when the launcher could not be run at all
    bool check_failed = false;  // and that was the check's own failure (a pipe, a fork)
    std::string start_error; // why not, as the system said it ("fork: Resource ...")
    std::string system_error; // a call that failed while the job ran, which stopped it
    bool timed_out = false;  // the launcher was stopped because the time ran out
    bool stalled = false;    // it was stopped because nothing more came for a while
    double quiet_seconds = 0;  // how long nothing had come, when it stalled
    std::string held_by;     // the launcher's line that said the job would not start soon
    double first_output_seconds = -1;  // when its first byte came, -1 when none did
    // When a rank's first line came, -1 when none did: the launch's own time, which the
    // launcher's words (a warning as it starts, or its notice as the job is stopped) are not.
    double first_line_seconds = -1;
    int interrupted_by = 0;  // the signal for which the check stopped it, 0 when none
    double seconds = 0;      // from the launch until the launcher and its output have ended
    std::size_t rank_lines = 0;  // lines of ranks' kept so far, both streams (the launcher's own are not)
    std::map<int, std::vector<std::string>> out;  // stdout lines by rank
    std::map<int, std::vector<std::string>> err;  // stderr lines by rank
    std::vector<std::string> untagged_out;        // stdout lines without a rank tag
    std::vector<std::string> untagged_err;        // the launcher's own messages, mostly
    // How many of the untagged lines came before the check stopped the job, all of
    // them unless it did: what a launcher says after that is said of the stop.
    std::size_t untagged_out_before_stop = std::numeric_limits<std::size_t>::max();
    std::size_t untagged_err_before_stop = std::numeric_limits<std::size_t>::max();
    // What the job may keep, and has kept, of its lines (see kKeptPerJob); what was not
    // kept, by stream (stdout, stderr): bytes past that, and lines cut at kLongestLine
    // with the bytes cut off them, each told for its own cause.
    std::size_t keep_at_most = kKeptPerJob;
    std::size_t kept = 0;
    std::size_t bytes_not_read[2] = {0, 0};
    std::size_t lines_cut[2] = {0, 0};
    std::size_t bytes_cut[2] = {0, 0};
    // Lines tagged with a rank the job does not have, and the first of them as it came.
    std::size_t stray_lines = 0;
    std::string first_stray;

    bool stopped() const { return timed_out || stalled || interrupted_by != 0; }

    // The lines a rank wrote to stdout, empty when it wrote none.
    const std::vector<std::string>& lines(int rank) const;
    const std::vector<std::string>& errors(int rank) const;
    // Once the job's size is known: lines of ranks at or above it become strays.
    void keep_ranks_below(int size);
    // The job's output cut short or sent astray, in words; empty when none was.
    std::string damage() const;
};

// Splits one stream of a job into its lines as the bytes come.
class Splitter {
public:
    Splitter(TagStyle style, bool from_stderr, Job* job);
    Splitter(const Splitter&) = delete;
    Splitter& operator=(const Splitter&) = delete;

    void feed(std::string_view bytes);
    // The last line without its line feed, and pieces whose line never ended.
    void end();

private:
    void take_line(std::string_view line);
    void keep(int rank, std::string line);

    TagStyle style_;
    bool from_stderr_;
    Job* job_;
    std::string line_;  // the launcher's line so far, up to kLongestLine and a tag
    bool full_ = false;
    // Open MPI's pieces: each node's line so far, and the rank whose bytes the
    // launcher has been forwarding, with how many of them, without another's between.
    std::map<int, std::string> unfinished_;
    int run_rank_ = -1;
    std::size_t run_bytes_ = 0;
    // The rank whose line was kept last, and its lines: a node's lines mostly come one
    // after another, each of which a search of the ranks cost a good share of its reading.
    int last_rank_ = -1;
    std::vector<std::string>* last_lines_ = nullptr;
};

// Splits a whole text at once, as the job's own reading does piece by piece.
void split_tagged(const std::string& text, bool from_stderr, TagStyle style, Job* job);

// The launcher's own lines, those on stderr first, up to where the check stopped the
// job, one text.
std::string said_before_stop(const Job& job);
