// SPDX-License-Identifier: BSD-3-Clause
// The judges, on small made-up jobs: what each kind of fault looks like to them.

#include <csignal>

#include <gtest/gtest.h>

#include "judge/narration.hpp"

namespace {

using namespace narration;

// A healthy ring of `nodes`, from which a case takes lines away.
Job ring(int nodes)
{
    Job job;
    job.status = 0;
    for (int rank = 0; rank < nodes; ++rank) {
        job.out[rank] = {greeting(rank, (rank + 1) % nodes),
                         acknowledgement((rank - 1 + nodes) % nodes, rank)};
    }
    return job;
}

std::vector<std::pair<int, int>> failed(const Verdict& verdict)
{
    std::vector<std::pair<int, int>> edges;
    for (const Exchange& exchange : verdict.exchanges) {
        if (!exchange.worked) {
            edges.emplace_back(exchange.from, exchange.to);
        }
    }
    return edges;
}

TEST(JudgeRing, AHealthyRingPassesWithEveryExchangeShown)
{
    const Verdict verdict = judge_ring(ring(4), 4);
    EXPECT_TRUE(verdict.passed) << describe(verdict);
    EXPECT_EQ(verdict.exchanges.size(), 4u);
    EXPECT_TRUE(failed(verdict).empty());
}

// Nodes 1 and 2 on either side of a cut: one message explains both missing
// acknowledgements, and the message into node 1, which did arrive, is not blamed.
TEST(JudgeRing, ACutBetweenTwoNodesBlamesTheOneMessageAcrossIt)
{
    Job job = ring(6);
    job.out[1].pop_back();
    job.out[2].pop_back();
    job.timed_out = true;
    job.status = 128 + 15;
    const Verdict verdict = judge_ring(job, 6);
    EXPECT_FALSE(verdict.passed);
    EXPECT_EQ(failed(verdict), (std::vector<std::pair<int, int>>{{1, 2}}));
    ASSERT_EQ(verdict.troubles.size(), 3u);
    EXPECT_EQ(verdict.troubles[1].rank, 1);
    EXPECT_EQ(verdict.troubles[1].what, "a greeting without its acknowledgement; timed out");
}

// Nodes that never greeted never got as far as an exchange: a launch too slow for the
// budget, or a host lost before the job started there. Nothing is told of the messages
// to and from them; the messages between nodes that did start still are.
TEST(JudgeRing, NodesThatNeverStartedBlameNoMessage)
{
    struct Case {
        const char* name;
        std::vector<int> silent;
        std::vector<std::pair<int, int>> failed;
    };
    for (const Case& test : {Case{"no node started", {0, 1, 2, 3}, {}},
                             Case{"the nodes of one host never started", {2, 3}, {}},
                             Case{"one node never started, a cut elsewhere", {3}, {{0, 1}}}}) {
        Job job = ring(4);
        for (const int rank : test.silent) {
            job.out.erase(rank);
        }
        if (test.failed.size() == 1) {
            job.out[1].pop_back();
        }
        job.timed_out = true;
        job.status = 128 + 15;
        const Verdict verdict = judge_ring(job, 4);
        EXPECT_FALSE(verdict.passed) << test.name;
        EXPECT_EQ(failed(verdict), test.failed) << test.name << ": " << describe(verdict);
    }
}

TEST(JudgeRing, SingletonsAreNamedForWhatTheyAre)
{
    Job job;
    job.status = 0;
    for (int task = 0; task < 3; ++task) {
        job.out[task] = {greeting(0, 0), acknowledgement(0, 0)};
    }
    const Verdict verdict = judge_ring(job, 3);
    EXPECT_TRUE(verdict.singletons);
    EXPECT_FALSE(verdict.passed);
}

TEST(JudgeRing, AWrongNumberIsToldApartFromAWrongLine)
{
    Job job = ring(3);
    job.out[1][1] = acknowledgement(2, 1);
    job.out[2][1] = "Don't do it";
    const Verdict verdict = judge_ring(job, 3);
    ASSERT_EQ(verdict.troubles.size(), 2u);
    EXPECT_EQ(verdict.troubles[0].what, "a wrong number: acknowledged rank 2, not rank 0");
    EXPECT_EQ(verdict.troubles[1].what, "a wrong acknowledgement: \"Don't do it\"");
}

// Each launcher's way of saying which node died; Open MPI 5 wraps its sentence.
TEST(JudgeRing, TheKilledNodeIsReadOffEachLaunchersMessage)
{
    struct Case {
        const char* says;
        std::string expected;
    };
    for (const Case& c : {
             Case{"mpiexec noticed that process rank 2 with PID 0 on node vm exited on signal 9 (Killed).",
                  "killed by signal 9 (Killed)"},
             Case{"prterun noticed that process rank 2 with PID 18 on node vm exited on\nsignal 9 (Killed).",
                  "killed by signal 9 (Killed)"},
             Case{"srun: error: vm: task 2: Killed", "killed (Killed)"},
         }) {
        Job job = ring(4);
        job.out[2].pop_back();
        job.out[3].pop_back();
        job.status = 137;
        split_tagged(c.says, true, TagStyle::open_mpi, &job);
        const Verdict verdict = judge_ring(job, 4);
        EXPECT_TRUE(failed(verdict).empty()) << "a death is no fault of the network";
        bool named = false;
        for (const Trouble& trouble : verdict.troubles) {
            named = named || (trouble.rank == 2 && trouble.what.find(c.expected) != std::string::npos);
        }
        EXPECT_TRUE(named) << c.says << " -> " << describe(verdict);
    }
}

// A job the check stopped: by its budget or a signal, after the launcher's words that
// came before the stop or only after it. What it says after the stop is of the stop
// ("signal 15" is the check's own SIGTERM); an interrupted job blames no exchange.
TEST(JudgeRing, AStoppedJobIsToldByHowItStopped)
{
    struct Case {
        const char* name;
        bool all_lines;           // every node printed both of its lines
        int interrupted_by;       // else the budget ran out, or it stalled
        bool stalled;             // nothing more came for a while
        bool said_before_stop;    // Hydra's word of a killed node came before the stop
        std::vector<std::string> troubles;
        std::size_t failed_exchanges;
    };
    const std::string killed = "a rank was killed: Terminated (signal 15) (the launcher does not say which)";
    for (const Case& c : {
             Case{"hung in its exit", true, 0, false, false,
                  {"every rank printed its lines; the job did not exit"}, 0},
             Case{"hung in its exit, stalled", true, 0, true, false,
                  {"every rank printed its lines; the job did not exit (nothing more came for 6.0 s, and it "
                   "was stopped after 7.5 s)"}, 0},
             Case{"hung in its exit, interrupted", true, SIGINT, false, false,
                  {"every rank printed its lines; the job was interrupted by SIGINT before it exited"}, 0},
             Case{"killed in its exit, before the stop", true, 0, false, true,
                  {"every rank printed its lines; the job did not exit", killed}, 0},
             Case{"hung in an exchange", false, 0, false, false,
                  {"timed out: the job was stopped",
                   "a greeting without its acknowledgement; timed out",
                   "a greeting without its acknowledgement; timed out"}, 1},
             Case{"stalled in an exchange", false, 0, true, false,
                  {"the job stalled: nothing more came for 6.0 s, and it was stopped after 7.5 s",
                   "a greeting without its acknowledgement; stalled",
                   "a greeting without its acknowledgement; stalled"}, 1},
             Case{"interrupted in an exchange", false, SIGTERM, false, false,
                  {"interrupted by SIGTERM: the job was stopped",
                   "a greeting without its acknowledgement; interrupted",
                   "a greeting without its acknowledgement; interrupted"}, 0},
         }) {
        Job job = ring(4);
        if (!c.all_lines) {
            job.out[1].pop_back();
            job.out[2].pop_back();
        }
        job.status = 143;
        job.interrupted_by = c.interrupted_by;
        job.timed_out = c.interrupted_by == 0 && !c.stalled;
        job.stalled = c.stalled;
        job.quiet_seconds = 6;
        job.seconds = 7.5;
        split_tagged("EXIT STRING: Terminated (signal 15)\n", true, TagStyle::mpich, &job);
        job.untagged_err_before_stop = c.said_before_stop ? 1 : 0;
        const Verdict verdict = judge_ring(job, 4);
        std::vector<std::string> troubles;
        for (const Trouble& trouble : verdict.troubles) {
            troubles.push_back(trouble.what);
        }
        EXPECT_FALSE(verdict.passed) << c.name;
        EXPECT_EQ(troubles, c.troubles) << c.name;
        EXPECT_EQ(failed(verdict).size(), c.failed_exchanges) << c.name;
    }
}

Job broadcast(int nodes, int bound, int number, std::int64_t total)
{
    Job job;
    job.status = 0;
    job.out[0] = {"", entered(bound), master_draw(bound, number), sum(nodes, total)};
    for (int rank = 1; rank < nodes; ++rank) {
        job.out[rank] = {worker_number(rank, bound, 0), worker_number(rank, bound, number),
                         worker_draw(rank, bound, rank)};
    }
    return job;
}

TEST(JudgeBroadcastSum, TheSumMustBeExactlyTheNumbersDrawn)
{
    // The master's 7 and the workers' own 1 and 2.
    EXPECT_TRUE(judge_broadcast_sum(broadcast(3, 10, 7, 10), 3, 10).passed);
    const Verdict wrong = judge_broadcast_sum(broadcast(3, 10, 7, 21), 3, 10);
    ASSERT_FALSE(wrong.passed);
    EXPECT_EQ(wrong.troubles[0].what, "a wrong sum: 21, the numbers add up to 10");
}

TEST(JudgeBroadcastSum, AMissingSumAndAWrongBroadcastAreToldByNode)
{
    Job job = broadcast(3, 10, 7, 10);
    job.out[0].pop_back();
    job.out[2][1] = worker_number(2, 10, 6);
    const Verdict verdict = judge_broadcast_sum(job, 3, 10);
    ASSERT_EQ(verdict.troubles.size(), 2u);
    EXPECT_EQ(verdict.troubles[0].what, "a missing sum");
    EXPECT_EQ(verdict.troubles[1].what, "a wrong number: got 6 from the broadcast, the master sent 7");
}

TEST(JudgeBroadcastSum, ANumberBeyondTheBoundFails)
{
    const Verdict verdict = judge_broadcast_sum(broadcast(1, 10, 11, 11), 1, 10);
    ASSERT_FALSE(verdict.passed);
    EXPECT_EQ(verdict.troubles[0].what, "a number out of range: 11");
}

TEST(JudgeMasterWorkers, EachWorkerMustReceiveTheNumberAnnouncedForIt)
{
    Job job;
    job.status = 0;
    job.out[0] = {announcement(4, 10, 1), announcement(-3, 10, 2)};
    job.out[1] = {receipt(1, 4)};
    job.out[2] = {receipt(2, 5)};
    const Verdict verdict = judge_master_workers(job, 4, 10);
    ASSERT_EQ(verdict.troubles.size(), 3u);
    EXPECT_EQ(verdict.troubles[0].what, "stopped before serving rank 3");
    EXPECT_EQ(verdict.troubles[1].what, "a wrong number: got 5, the master sent -3");
    EXPECT_EQ(verdict.troubles[2].what, "no number received; the master never sent it");
    EXPECT_EQ(failed(verdict), (std::vector<std::pair<int, int>>{{0, 2}}));
}

}  // namespace
