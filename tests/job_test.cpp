// SPDX-License-Identifier: BSD-3-Clause
// The output splitter, on the tag formats of each launcher.

#include <gtest/gtest.h>

#include "job.hpp"

namespace {

struct Case {
    const char* name;
    TagStyle style;
    bool from_stderr;
    const char* text;
};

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

// Under load Open MPI forwards a line in pieces: node 0's line stops short, node 7's
// follows on the same line, and node 0's goes on later behind its own tag.
TEST(SplitTagged, OpenMpiPiecesOfOneLineAreJoinedAgain)
{
    for (const TagStyle style : {TagStyle::open_mpi, TagStyle::open_mpi5}) {
        const std::string tag = style == TagStyle::open_mpi5 ? "]<stdout>: " : "]<stdout>:";
        Job job;
        split_tagged("[1,0" + tag + "Master Node: The random n[1,7" + tag + "Node 7: got it\n" +
                         "[1,3" + tag + "three\n[1,0" + tag + "umber 697 \n",
                     false, style, &job);
        EXPECT_EQ(job.out[0], std::vector<std::string>{"Master Node: The random number 697 "});
        EXPECT_EQ(job.out[7], std::vector<std::string>{"Node 7: got it"});
        EXPECT_EQ(job.out[3], std::vector<std::string>{"three"});
        EXPECT_TRUE(job.untagged_out.empty());
    }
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
