// SPDX-License-Identifier: BSD-3-Clause
// The output splitter, on the tag formats of each launcher.

#include <gtest/gtest.h>

#include "read/output.hpp"
#include "run/job.hpp"

namespace {

struct Case {
    const char* name;
    TagStyle style;
    bool from_stderr;
    const char* text;
};

// Its name, where a test's name shows its case (gtest_discover_tests lists it).
void PrintTo(const Case& one, std::ostream* out)
{
    *out << one.name;
}

class SplitTagged : public testing::TestWithParam<Case> {};

// Every case holds the same lines, written by nodes 0 and 12: an empty line and a line
// ending in a blank, which a careless split would lose or trim.
TEST_P(SplitTagged, KeepsEachNodesLinesExactlyAndInOrder)
{
    Job job;
    split_tagged(GetParam().text, GetParam().from_stderr, GetParam().style, &job);

    const std::vector<std::string> node0 = {"", "first ", "second"};
    const std::vector<std::string> node12 = {"twelve"};
    auto& by_rank = GetParam().from_stderr ? job.err : job.out;
    EXPECT_EQ(by_rank[0], node0);
    EXPECT_EQ(by_rank[12], node12);
    EXPECT_EQ(by_rank.size(), 2u);
    const std::vector<std::string> untagged = {"launcher says hello"};
    EXPECT_EQ(GetParam().from_stderr ? job.untagged_err : job.untagged_out, untagged);
}

INSTANTIATE_TEST_SUITE_P(
    Launchers, SplitTagged,
    testing::Values(
        Case{"open_mpi_stdout", TagStyle::open_mpi, false,
             "[1,0]<stdout>:\n[1,12]<stdout>:twelve\n[1,0]<stdout>:first \n"
             "launcher says hello\n[1,0]<stdout>:second\n"},
        Case{"open_mpi_stderr", TagStyle::open_mpi, true,
             "[1,0]<stderr>:\n[1,0]<stderr>:first \n[1,12]<stderr>:twelve\n"
             "launcher says hello\n[1,0]<stderr>:second"},
        Case{"open_mpi5_stdout", TagStyle::open_mpi5, false,
             "[1,0]<stdout>: \n[1,12]<stdout>: twelve\n[1,0]<stdout>: first \n"
             "launcher says hello\n[1,0]<stdout>: second\n"},
        Case{"open_mpi5_stderr", TagStyle::open_mpi5, true,
             "[1,0]<stderr>: \n[1,0]<stderr>: first \n[1,12]<stderr>: twelve\n"
             "launcher says hello\n[1,0]<stderr>: second"},
        Case{"mpich", TagStyle::mpich, false,
             "[12] twelve\n[0] \n[0] first \nlauncher says hello\n[0] second\n"},
        Case{"slurm", TagStyle::slurm, false,
             " 0: \n 0: first \n12: twelve\nlauncher says hello\n 0: second\n"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Under load Open MPI forwards what it read of a node in pieces: a buffer's worth of
// node 0's lines ends mid-line, node 7's piece follows on the same line, and node 0's
// line goes on later behind its own tag.
TEST(SplitTagged, OpenMpiPiecesOfOneLineAreJoinedAgain)
{
    for (const TagStyle style : {TagStyle::open_mpi, TagStyle::open_mpi5}) {
        const std::string tag = style == TagStyle::open_mpi5 ? "]<stdout>: " : "]<stdout>:";
        std::string buffer_of_node0;
        std::vector<std::string> node0;
        for (int line = 0; line < 10; ++line) {
            node0.push_back("Master Node: The random number 1 between -1000 and 1000 is being sent to node " +
                            std::to_string(line + 1));
            buffer_of_node0 += "[1,0" + tag + node0.back() + "\n";
        }
        node0.push_back("Master Node: The random number 697 ");
        Job job;
        split_tagged(buffer_of_node0 + "[1,0" + tag + "Master Node: The random n[1,7" + tag + "Node 7: got it\n" +
                         "[1,3" + tag + "three\n[1,0" + tag + "umber 697 \n",
                     false, style, &job);
        EXPECT_EQ(job.out[0], node0);
        EXPECT_EQ(job.out[7], std::vector<std::string>{"Node 7: got it"});
        EXPECT_EQ(job.out[3], std::vector<std::string>{"three"});
        EXPECT_TRUE(job.untagged_out.empty());
    }
}

// Hydra (MPICH 4.2) forwards a node's bytes 128 at a time, a tag before each: the end
// of a round as it came from four namespaced hosts, three summary lines cut and the
// others' pieces behind them. Read as lines, two nodes' summaries were lost, and the
// check called a healthy round's pairs untried.
TEST(SplitTagged, HydraPiecesOfOneLineAreJoinedAgain)
{
    const std::string forwarded =
        "[0] Node 0: large step 2: node 2 sent 1048576 bytes in 3460 us\n"
        "[0] Node 0: summary: answered 3/3 heard 3/3 min 253 median 356 p99 356 max 604 pause 3617 us; large: "
        "received 3/3 min 100.4 median 3[1] Node 1: summary: answered 3/3 heard 3/3 min 186 median 190 p99 190 "
        "max 206 pause 2356 us; large: received 3/3 min 217.1 median 3[2] Node 2: summary: answered 3/3 heard 3/3 "
        "min 194 median 207 p99 207 max 387 pause 2622 us; large: received 3/3 min 107.3 median 623.0 max 844.0 "
        "MB/s\n"
        "[2] Node 2: done\n"
        "[1] 10.5 max 454.4 MB/s\n"
        "[3] Node 3: summary: answered 3/3 heard 3/3 min 180 median 185 p99 185 max 577 pause 1531 us; large: "
        "received 3/3 min 176.2 median 2[1] Node 1: done\n"
        "[0] 03.1 max 2074.5 MB/s\n"
        "[0] Node 0: done\n"
        "[3] 95.4 max 487.7 MB/s\n"
        "[3] Node 3: done\n";
    Job job;
    split_tagged(forwarded, false, TagStyle::mpich, &job);
    const std::vector<std::vector<std::string>> expected = {
        {"Node 0: large step 2: node 2 sent 1048576 bytes in 3460 us",
         "Node 0: summary: answered 3/3 heard 3/3 min 253 median 356 p99 356 max 604 pause 3617 us; large: received "
         "3/3 min 100.4 median 303.1 max 2074.5 MB/s",
         "Node 0: done"},
        {"Node 1: summary: answered 3/3 heard 3/3 min 186 median 190 p99 190 max 206 pause 2356 us; large: received "
         "3/3 min 217.1 median 310.5 max 454.4 MB/s",
         "Node 1: done"},
        {"Node 2: summary: answered 3/3 heard 3/3 min 194 median 207 p99 207 max 387 pause 2622 us; large: received "
         "3/3 min 107.3 median 623.0 max 844.0 MB/s",
         "Node 2: done"},
        {"Node 3: summary: answered 3/3 heard 3/3 min 180 median 185 p99 185 max 577 pause 1531 us; large: received "
         "3/3 min 176.2 median 295.4 max 487.7 MB/s",
         "Node 3: done"},
    };
    for (int rank = 0; rank < 4; ++rank) {
        EXPECT_EQ(job.lines(rank), expected[static_cast<std::size_t>(rank)]) << "node " << rank;
    }
    EXPECT_TRUE(job.untagged_out.empty());
}

// Text shaped like a tag inside a node's own short line is the node's text: no buffer
// was cut there, so it is not charged to the rank it names.
TEST(SplitTagged, ATagInsideANodesLineStaysItsText)
{
    struct Case {
        TagStyle style;
        const char* text;
        const char* line_of_node2;
    };
    for (const Case& c : {
             Case{TagStyle::open_mpi, "[1,2]<stdout>:Goodbye, see [1,3]<stdout>:not node 3\n",
                  "Goodbye, see [1,3]<stdout>:not node 3"},
             Case{TagStyle::open_mpi5, "[1,2]<stdout>: Goodbye, see [1,3]<stdout>: not node 3\n",
                  "Goodbye, see [1,3]<stdout>: not node 3"},
             Case{TagStyle::mpich, "[2] Goodbye, see [3] not node 3\n", "Goodbye, see [3] not node 3"},
             Case{TagStyle::slurm, " 2: Goodbye, see  3: not node 3\n", "Goodbye, see  3: not node 3"},
         }) {
        Job job;
        split_tagged(c.text, false, c.style, &job);
        EXPECT_EQ(job.lines(2), std::vector<std::string>{c.line_of_node2}) << c.text;
        EXPECT_TRUE(job.lines(3).empty()) << c.text;
    }
}

// What comes in any pieces is split as what comes whole: a line split across reads,
// a tag split across them, a last line without its line feed.
TEST(SplitTagged, FedPieceByPieceAsWhole)
{
    const std::string text = "[1,0]<stdout>:first\nlauncher\n[1,12]<stdout>:twelve\n[1,0]<stdout>:last";
    Job whole;
    split_tagged(text, false, TagStyle::open_mpi, &whole);
    for (std::size_t size : {1, 2, 7, 13}) {
        Job job;
        Splitter splitter(TagStyle::open_mpi, false, &job);
        for (std::size_t at = 0; at < text.size(); at += size) {
            splitter.feed(std::string_view(text).substr(at, size));
        }
        splitter.end();
        EXPECT_EQ(job.out, whole.out) << size;
        EXPECT_EQ(job.untagged_out, whole.untagged_out) << size;
    }
    EXPECT_EQ(whole.lines(0), (std::vector<std::string>{"first", "last"}));
}

// A rank tag is read as a number with a bound: past an int it is no tag, and none
// wraps round to a negative or small rank.
TEST(SplitTagged, RankTagsAreBoundedNumbers)
{
    struct Case {
        const char* text;
        int rank;  // -1: untagged
    };
    for (const Case& c : {Case{"[1,2147483647]<stdout>:x\n", 2147483647},
                          Case{"[1,2147483648]<stdout>:x\n", -1},
                          Case{"[1,4294967295]<stdout>:x\n", -1},
                          Case{"[1,18446744073709551617]<stdout>:x\n", -1},
                          Case{"[1,-1]<stdout>:x\n", -1},
                          Case{"[1,]<stdout>:x\n", -1}}) {
        Job job;
        split_tagged(c.text, false, TagStyle::open_mpi, &job);
        if (c.rank < 0) {
            EXPECT_TRUE(job.out.empty()) << c.text;
            EXPECT_EQ(job.untagged_out.size(), 1u) << c.text;
        } else {
            EXPECT_EQ(job.lines(c.rank), std::vector<std::string>{"x"}) << c.text;
        }
    }
}

// Once the job's size is known, a tag at or above it is no rank of this job: its lines
// are counted and told, not kept as a node's.
TEST(SplitTagged, LinesOfRanksPastTheJobsSizeAreStrays)
{
    Job job;
    split_tagged("[1,0]<stdout>:zero\n[1,50000000]<stdout>:forged\n[1,1]<stdout>:one\n[1,3]<stdout>:x\n"
                 "[1,3]<stdout>:y\n",
                 false, TagStyle::open_mpi, &job);
    job.keep_ranks_below(2);
    EXPECT_EQ(job.out.size(), 2u);
    EXPECT_EQ(job.stray_lines, 3u);
    EXPECT_NE(job.damage().find("3 lines tagged with a rank this job does not have, such as \"rank 3: x\""),
              std::string::npos)
        << job.damage();
}

// Bytes no reader can trust are made printable once, where they are split: a node's
// valid text, UTF-8 included, stays as it is.
TEST(SplitTagged, EveryLineIsMadePrintable)
{
    // A node's line is kept to the letter, its carriage return shown; the launcher's own
    // line loses the one of a terminal's line end.
    struct Case {
        std::string node_wrote;
        std::string kept;
        std::string launchers_kept;
    };
    for (const Case& c : {Case{"plain", "plain", "plain"},
                          Case{"Grüße, 節点 \xf0\x9f\x91\x8b", "Grüße, 節点 \xf0\x9f\x91\x8b", "Grüße, 節点 \xf0\x9f\x91\x8b"},
                          Case{"bad \xff byte", "bad \\xff byte", "bad \\xff byte"}, Case{"cut \xc3", "cut \\xc3", "cut \\xc3"},
                          Case{"overlong \xc0\xaf", "overlong \\xc0\\xaf", "overlong \\xc0\\xaf"},
                          Case{"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80", "surrogate \\xed\\xa0\\x80"},
                          Case{"escape \x1b[2J and \r", "escape \\x1b[2J and \\x0d", "escape \\x1b[2J and "},
                          Case{"a \r within", "a \\x0d within", "a \\x0d within"},
                          Case{"tab\tstays", "tab\tstays", "tab\tstays"}}) {
        Job job;
        split_tagged("[0] " + c.node_wrote + "\n" + c.node_wrote + "\n", false, TagStyle::mpich, &job);
        EXPECT_EQ(job.lines(0), std::vector<std::string>{c.kept});
        EXPECT_EQ(job.untagged_out, std::vector<std::string>{c.launchers_kept});
    }
}

// What a job may keep is bounded, however it floods: a line longer than the longest
// kept is cut there, and past the job's share nothing more is kept; both are counted
// and told.
TEST(SplitTagged, WhatAJobKeepsIsBounded)
{
    {
        Job job;
        Splitter splitter(TagStyle::mpich, false, &job);
        splitter.feed("[0] ");
        const std::string chunk(4096, 'y');
        for (std::size_t fed = 0; fed < 4 * kLongestLine; fed += chunk.size()) {
            splitter.feed(chunk);
        }
        splitter.feed("\n[0] next\n");
        splitter.end();
        ASSERT_EQ(job.lines(0).size(), 2u);
        EXPECT_LE(job.lines(0)[0].size(), kLongestLine + 64);
        EXPECT_EQ(job.lines(0)[1], "next");
        EXPECT_EQ(job.lines_cut[0], 1u);
        EXPECT_NE(job.damage().find("1 line on standard output longer than 64 KiB, cut there"), std::string::npos)
            << job.damage();
        // Cut, not past the job's share: the one cause is told, not the other.
        EXPECT_EQ(job.damage().find("printed more than"), std::string::npos) << job.damage();
        EXPECT_EQ(job.bytes_not_read[0], 0u);
    }
    {
        Job job;
        job.keep_at_most = 1 << 20;
        Splitter out(TagStyle::mpich, false, &job);
        Splitter err(TagStyle::mpich, true, &job);
        std::string lines;
        for (int i = 0; i < 1000; ++i) {
            lines += "[0] y\n\n";
        }
        for (int i = 0; i < 1000; ++i) {
            out.feed(lines);
            err.feed(lines);
        }
        out.end();
        err.end();
        EXPECT_LE(job.kept, job.keep_at_most);
        EXPECT_GT(job.bytes_not_read[0], 0u);
        EXPECT_GT(job.bytes_not_read[1], 0u);
        EXPECT_NE(job.damage().find("the job printed more than 1 MiB; the rest of its standard output"),
                  std::string::npos)
            << job.damage();
    }
}

// A flood of ranks of one line each, the costliest way to print: each rank's first line
// is counted with what a rank of its own costs, so that the bound holds of memory, not
// only of bytes.
TEST(SplitTagged, RanksOfOneLineEachAreCountedAsTheyCost)
{
    Job job;
    job.keep_at_most = std::size_t{1} << 20;
    Splitter out(TagStyle::mpich, false, &job);
    std::string lines;
    for (int rank = 0; rank < 100000; ++rank) {
        lines += "[" + std::to_string(rank) + "] host h 0000000000000001 of 100000\n";
    }
    out.feed(lines);
    out.end();
    EXPECT_LE(job.kept, job.keep_at_most);
    // 33 bytes a line: each kept rank counted 33 + kLineCost + kRankCost.
    EXPECT_LE(job.out.size(), job.keep_at_most / (33 + kLineCost + kRankCost) + 1);
    EXPECT_GT(job.bytes_not_read[0], 0u);
}

TEST(SplitTagged, AnOpenMpiLineOnTheWrongStreamIsNotANodesLine)
{
    Job job;
    split_tagged("[1,0]<stderr>:usage\n", false, TagStyle::open_mpi, &job);
    EXPECT_TRUE(job.out.empty());
    EXPECT_EQ(job.untagged_out.size(), 1u);
}

}  // namespace

// Only the launcher's one blank goes: a node's own leading blank stays in its line.
TEST(SplitTagged, OpenMpi5KeepsANodesOwnLeadingBlank)
{
    Job job;
    split_tagged("[1,3]<stdout>:  indented\n", false, TagStyle::open_mpi5, &job);
    const std::vector<std::string> expected = {" indented"};
    EXPECT_EQ(job.out[3], expected);
}

// Untagged output, as smpirun writes it: each line goes to the node it names, in the
// programs' own words; the simulator's log lines and anything else stay the launcher's.
TEST(SplitTagged, UntaggedLinesGoToTheNodeTheyName)
{
    Job job;
    split_tagged("\nMaster Node: The number you entered was 10 \n"
                 "Node 12: My random number between -10 and 10 is 0\n"
                 "Goodbye cruel world, this is node 3 sending my regards to node 4. \n"
                 "Don't do it node 2, this is node 3 receiving your cry for help! \n"
                 "[0.000000] [smpi_config/INFO] a note of the simulator's\n"
                 "Node x: not a node's line\n",
                 false, TagStyle::by_content, &job);
    split_tagged("usage: drevanth N\n[node-0.sim:0:(1) 0.000000] [smpi/WARNING] noise\n", true,
                 TagStyle::by_content, &job);

    const std::vector<std::string> master = {"", "Master Node: The number you entered was 10 "};
    const std::vector<std::string> node3 = {
        "Goodbye cruel world, this is node 3 sending my regards to node 4. ",
        "Don't do it node 2, this is node 3 receiving your cry for help! "};
    EXPECT_EQ(job.lines(0), master);
    EXPECT_EQ(job.lines(3), node3);
    EXPECT_EQ(job.lines(12).size(), 1u);
    EXPECT_EQ(job.out.size(), 3u);
    EXPECT_EQ(job.untagged_out.size(), 2u);
    EXPECT_EQ(job.errors(0), std::vector<std::string>{"usage: drevanth N"});
    EXPECT_EQ(job.untagged_err.size(), 1u);
}

// A launcher stopped when its time is up: it has its SIGTERM and says so, and that
// word is told apart from what it said before; a member of its group that would
// outlive it (here a shell that ignores SIGTERM) goes with the group's SIGKILL.
TEST(RunJob, AStoppedJobKeepsApartWhatItSaidBeforeTheStop)
{
    const Job job = run_job({"sh", "-c",
                             "echo before >&2; (trap '' TERM; exec sleep 30) & "
                             "trap 'echo stopped >&2; exit 3' TERM; wait $!"},
                            TagStyle::mpich, 0.5);
    EXPECT_TRUE(job.timed_out);
    EXPECT_EQ(job.interrupted_by, 0);
    EXPECT_EQ(job.status, 3);
    EXPECT_EQ(job.untagged_err, (std::vector<std::string>{"before", "stopped"}));
    EXPECT_EQ(job.untagged_err_before_stop, 1u);
    EXPECT_EQ(said_before_stop(job), "before\n");
    // The SIGTERM at 0.5 s, the SIGKILL of the group within its grace.
    EXPECT_LT(job.seconds, 5.0);
}

// A job that printed and then went silent is stopped as stalled, its group with it; the
// silence before its first byte is its launch's, and never a stall; the shorter silence
// holds only once every rank has spoken, since a rank still starting is silent too.
// A launcher that says its job will not start soon (srun, queued behind a node that is
// down or drained) is stopped a moment after it says so, not when the start's time is
// up, unless a rank speaks in that moment; once a rank has spoken, its words hold
// nothing up.
TEST(RunJob, ALauncherThatSaysItWaitsIsStoppedSoon)
{
    // A node not available holds the job a moment; queued alone, longer (as srun says
    // it while the nodes still complete a job before), but not for good.
    const Stall queued = {0, 0, 0, 20, [](const std::string& line) {
                              return line.find("Required node not available") != std::string::npos ? 0.5
                                     : line.find("queued and waiting for resources") != std::string::npos ? 1.5
                                                                                                        : -1;
                          }};
    const std::pair<const char*, const char*> cases[] = {
        {"echo 'srun: Required node not available (down, drained or reserved)' >&2; "
         "echo 'srun: job 2 queued and waiting for resources' >&2; exec sleep 30",
         "srun: Required node not available (down, drained or reserved)"},
        {"echo 'srun: job 2 queued and waiting for resources' >&2; exec sleep 30",
         "srun: job 2 queued and waiting for resources"},
        // Queued while a job before still completes, and started after more than the
        // moment a node not available gets.
        {"echo 'srun: job 2 queued and waiting for resources' >&2; sleep 0.8; "
         "echo 'srun: job 2 has been allocated resources' >&2; echo '[0] greeting'; sleep 0.3",
         ""},
        {"echo 'srun: Warning: can not set up X11' >&2; sleep 0.3; echo '[0] greeting'", ""},
        {"echo '[0] greeting'; sleep 0.3; echo 'srun: job 2 queued and waiting for resources' >&2; sleep 0.3", ""},
        // Queued a moment, then started.
        {"echo 'srun: job 2 queued and waiting for resources' >&2; sleep 0.2; "
         "echo 'srun: job 2 has been allocated resources' >&2; echo '[0] greeting'; sleep 0.6",
         ""},
    };
    for (const auto& [script, held_by] : cases) {
        const Job job = run_job({"sh", "-c", script}, TagStyle::mpich, 20, {}, queued);
        EXPECT_EQ(job.held_by, held_by) << script;
        EXPECT_EQ(job.stalled, *held_by != '\0') << script;
        EXPECT_LT(job.seconds, 5.0) << script;
    }
}

TEST(RunJob, AJobSilentAfterItsFirstLinesStalls)
{
    const Stall quiet = {0.8, 0, 0};
    const Stall sooner_once_both_spoke = {3, 0.4, 2};
    struct Case {
        const char* script;
        Stall stall;
        bool stalls;
        double quiet_at_least;
    };
    for (const Case& c : {
             Case{"echo '[0] greeting'; exec sleep 30", quiet, true, 0.8},
             Case{"sleep 1.2; echo '[0] greeting'; echo '[0] goodbye'", quiet, false, 0},
             Case{"echo '[0] one'; sleep 0.3; echo '[0] two'; sleep 0.3; echo '[0] three'", quiet, false, 0},
             Case{"echo '[0] greeting'; echo '[1] greeting'; exec sleep 30", sooner_once_both_spoke, true, 0.4},
             Case{"echo '[0] greeting'; sleep 1.2; echo '[1] greeting'", sooner_once_both_spoke, false, 0},
             Case{"echo '[0] greeting'; echo '[7] greeting'; sleep 1.2; echo '[1] greeting'",
                  sooner_once_both_spoke, false, 0},
             Case{"echo '[0] greeting'; exec sleep 30", sooner_once_both_spoke, true, 3},
             // The launcher's own words as it starts (Open MPI's warnings) start no clock.
             Case{"echo 'plm:rsh: Warning: setpgid failed'; sleep 1.2; echo '[0] greeting'", quiet, false, 0},
             // A job of which no rank has printed a line in time has not started.
             Case{"echo 'srun: job 2 queued and waiting for resources'; exec sleep 30", Stall{0.8, 0, 0, 1.5}, true,
                  1.5},
         }) {
        const Job job = run_job({"sh", "-c", c.script}, TagStyle::mpich, 20, {}, c.stall);
        EXPECT_EQ(job.stalled, c.stalls) << c.script;
        EXPECT_FALSE(job.timed_out) << c.script;
        EXPECT_LT(job.seconds, 8.0) << c.script;
        if (c.stalls) {
            EXPECT_GE(job.quiet_seconds, c.quiet_at_least) << c.script;
            EXPECT_LT(job.quiet_seconds, c.quiet_at_least + 1) << c.script;
            EXPECT_EQ(job.lines(0), job.rank_lines == 0 ? std::vector<std::string>{} : std::vector<std::string>{"greeting"});
        }
    }
}

// A job whose every rank has said its last line and that does not end hangs in its
// exit: it is stopped that long after, as stalled; one that goes on talking, or ends, is
// not.
TEST(RunJob, AJobThatSaidAllAndDoesNotEndStalls)
{
    Stall said_all;
    said_all.said_all = [](const Job& so_far) {
        for (const int rank : {0, 1}) {
            const auto lines = so_far.out.find(rank);
            if (lines == so_far.out.end() || lines->second.empty() || lines->second.back() != "done") {
                return false;
            }
        }
        return true;
    };
    said_all.exit_within = 0.5;
    struct Case {
        const char* script;
        bool stalls;
    };
    for (const Case& c : {
             Case{"echo '[0] done'; echo '[1] done'; exec sleep 30", true},
             Case{"echo '[0] done'; sleep 1.2; echo '[1] done'", false},
             Case{"echo '[0] done'; echo '[1] busy'; sleep 1.2; echo '[1] done'", false},
         }) {
        const Job job = run_job({"sh", "-c", c.script}, TagStyle::mpich, 20, {}, said_all);
        EXPECT_EQ(job.stalled, c.stalls) << c.script;
        EXPECT_FALSE(job.timed_out) << c.script;
        EXPECT_LT(job.seconds, 8.0) << c.script;
    }
}
