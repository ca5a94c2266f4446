// SPDX-License-Identifier: BSD-3-Clause
// Which Slurm nodes a run drains and resumes: only the job's own hosts by plain names
// Slurm knows, never a node someone else took out, never more than the share one run
// may drain, and nothing where Slurm was not asked; a resume only after a pass that ran
// ranks on the node, of a drain of the check's own.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "findings/drains.hpp"
#include "findings/findings.hpp"

namespace {

// One row of the plan table, filled by position in the list below, so a field added or moved here
// shifts the values of the rows. A row describes a finished job and Slurm's view of it down to
// slurm_name; drained, left, none_at_all and resumed are what plan_drains must answer.
struct PlanCase {
    // Also becomes the test's name through the lambda at the end of the table, so it has to be
    // unique and made of letters, digits and underscores.
    const char* name;
    std::vector<std::string> placed;               // the hosts the ranks ran on, one rank each
    // Counted from zero: with n1 to n4 placed, {1, "n2 is unreachable"} blames n2.
    std::map<int, std::string> round_blamed;       // by index among the placed hosts
    std::map<std::string, std::string> not_launched;  // the launcher's untagged words
    std::set<std::string> own;                     // the job's own hosts
    // An empty list doubles as the sign that Slurm was not asked, so a row cannot express an
    // answer from sinfo that lists no nodes.
    std::vector<SlurmNode> nodes;                  // as sinfo lists them; none: not asked
    bool passed = false;
    double share = 0.25;
    // From the name a host was placed under to Slurm's name for it: with g2 mapped to n2, blaming
    // g2 must drain n2, and own holds n2 as well.
    std::map<std::string, std::string> slurm_name;
    std::vector<std::string> drained;              // the nodes drained
    // Compared as a sequence, so the order counts as much as the words.
    std::vector<std::string> left;                 // the blamed hosts not drained, "host: why"
    // Stays false where nothing is drained but each host was refused for a reason of its own, as
    // with "ALL"; true where one reason covers the whole plan, such as Slurm not asked or the
    // share exceeded.
    bool none_at_all = false;                      // told as a whole why none is drained
    std::vector<std::string> resumed;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in PlanCase's namespace;
// without it a failing case would be printed as raw bytes.
void PrintTo(const PlanCase& one, std::ostream* out)
{
    *out << one.name;
}

// A node in service with no reason set; the one name fills both of the first two fields.
SlurmNode idle(const std::string& name)
{
    return {name, name, "idle", ""};
}

// The state is spelled as sinfo prints it, such as "drain", "drng" or "down*". The reason tells
// whose drain it is: "exchanges-check: ..." counts as the check's own, "bad cable, RMA 4711" as
// someone else's.
SlurmNode in_state(const std::string& name, const std::string& state, const std::string& reason)
{
    return {name, name, state, reason};
}

class DrainPlans : public testing::TestWithParam<PlanCase> {};

// Builds a Findings and a SlurmView from the row, makes one plan, then flattens that plan into
// lists of strings, so that a mismatch shows the hosts and reasons in full.
TEST_P(DrainPlans, DrainOnlyTheJobsOwnHostsAndResumeOnlyOwnDrains)
{
    const PlanCase& c = GetParam();
    Findings findings;
    // One rank per host makes rank number and host index the same: rank 1 of kFour runs on n2.
    findings.ranks = static_cast<int>(c.placed.size());
    for (std::size_t rank = 0; rank < c.placed.size(); ++rank) {
        findings.hosts[static_cast<int>(rank)] = c.placed[rank];
    }
    // Must keep the order of placed, since the keys of round.blamed are indexes into this list.
    findings.round_hosts = c.placed;
    findings.round.hosts = static_cast<int>(c.placed.size());
    findings.round.blamed = c.round_blamed;
    findings.not_launched = c.not_launched;
    // A pass is put together from a round left out with a reason and a passing verdict for each of
    // the three programs. Rows that did not pass get neither, even where no host is blamed, as in
    // no_resume_after_a_failure.
    if (c.passed) {
        findings.round_left_out = "every rank runs on one host";
        for (const char* program : {"skorvel", "drevanth", "yollick"}) {
            narration::Verdict verdict;
            verdict.program = program;
            verdict.passed = true;
            findings.verdicts.push_back(verdict);
        }
    }
    // Checks the setup before the plan: if Findings judged the job otherwise than the row says,
    // the resume expectations would test the wrong situation, so the test stops here.
    ASSERT_EQ(findings.passed(), c.passed);
    SlurmView slurm;
    slurm.asked = !c.nodes.empty();
    slurm.why_not = slurm.asked ? "" : "sinfo: cannot run sinfo: No such file or directory";
    slurm.nodes = c.nodes;
    DrainRules rules;
    // Only the share is set by the row; whatever else DrainRules holds keeps its default.
    rules.most_share = c.share;
    const DrainPlan plan = plan_drains(findings, c.own, slurm, c.slurm_name, rules);

    std::vector<std::string> drained, left;
    for (const Drain& drain : plan.drains) {
        drained.push_back(drain.host);
        // The third word of the command has to name exactly this one node, as in "NodeName=n2".
        // With at(), a command that is too short throws and fails the test instead of being read
        // past its end.
        EXPECT_EQ(drain.command.at(2), "NodeName=" + drain.host);
        // rfind from position 0 can match only at the very start, so this asks that the reason
        // begin with the prefix, not merely contain it.
        EXPECT_EQ(drain.reason.rfind(kDrainPrefix, 0), 0U) << drain.reason;
    }
    for (const auto& [host, why] : plan.left) {
        left.push_back(host + ": " + why);
    }
    EXPECT_EQ(drained, c.drained);
    EXPECT_EQ(left, c.left);
    // On a mismatch the plan's own reason is printed, or nothing if it gave none.
    EXPECT_EQ(plan.none_because.has_value(), c.none_at_all) << plan.none_because.value_or("");
    EXPECT_EQ(plan.resumes, c.resumed);
}

// Shared by the rows on four hosts: the job owns all four and Slurm lists them all as idle, so in
// those rows only the blame and the share decide.
const std::vector<std::string> kFour = {"n1", "n2", "n3", "n4"};
const std::set<std::string> kOwnFour = {"n1", "n2", "n3", "n4"};
const std::vector<SlurmNode> kIdleFour = {idle("n1"), idle("n2"), idle("n3"), idle("n4")};

// Keyed by host, so the 500 names come out in string order, node1, node10, node100, and not by
// number.
std::map<std::string, std::string> many_failed_launches()
{
    std::map<std::string, std::string> lines;
    for (int node = 1; node <= 500; ++node) {
        lines["node" + std::to_string(node)] = "Communication connection failure";
    }
    return lines;
}

// Slurm knows all 500 and has them idle, so neither an unknown name nor a node's state can be what
// keeps the 498 outsiders from being drained.
std::vector<SlurmNode> many_idle_nodes()
{
    std::vector<SlurmNode> nodes;
    for (int node = 1; node <= 500; ++node) {
        nodes.push_back(idle("node" + std::to_string(node)));
    }
    return nodes;
}

// Walks the same map as the launcher's words to get the expected 498 lines in string order;
// counting from 3 to 500 would give the same lines in another order, and the comparison would
// fail.
std::vector<std::string> many_not_own()
{
    std::vector<std::string> left;
    for (const auto& [host, why] : many_failed_launches()) {
        if (host != "node1" && host != "node2") {
            left.push_back(host + ": not one of this job's hosts: only a launcher's words name it");
        }
    }
    return left;
}

// Rows that test something other than the share often set it to 1.0, so that it cannot hide the
// reason under test. Where the share is exceeded nobody is drained, not just the first few: three
// blamed of four at 0.5 is more than two, so all three are left. At 0.01 of two hosts the product
// is 0.02, yet one host may still be drained.
INSTANTIATE_TEST_SUITE_P(
    Findings, DrainPlans,
    testing::Values(
        PlanCase{"one_host_blamed", kFour, {{1, "n2 is unreachable"}}, {}, kOwnFour, kIdleFour, false, 0.25, {},
                 {"n2"}, {}, false, {}},
        // A forged placement line names "ALL", which scontrol takes for every node.
        PlanCase{"all_refused",
                 {"n1", "ALL"},
                 {{1, "ALL is unreachable"}},
                 {},
                 {"n1", "ALL"},
                 {idle("n1"), idle("ALL")},
                 false,
                 1.0,
                 {},
                 {},
                 {"ALL: no name scontrol takes as one node"},
                 false,
                 {}},
        PlanCase{"all_in_any_case_refused", {"n1", "aLl"}, {{1, "why"}}, {}, {"n1", "aLl"}, {idle("n1")}, false, 1.0,
                 {}, {}, {"aLl: no name scontrol takes as one node"}, false, {}},
        PlanCase{"list_refused", {"n1", "n[1-4]"}, {{1, "why"}}, {}, {"n1", "n[1-4]"}, {idle("n1")}, false, 1.0, {},
                 {}, {"n[1-4]: no name scontrol takes as one node"}, false, {}},
        // 500 untagged lines name nodes the job never had: none of those is drained, only
        // the job's own two.
        PlanCase{"failed_launches_outside_the_job", {"node1", "node2"}, {}, many_failed_launches(),
                 {"node1", "node2"}, many_idle_nodes(), false, 1.0, {}, {"node1", "node2"}, many_not_own(), false,
                 {}},
        PlanCase{"slurm_not_asked", kFour, {{1, "n2 is unreachable"}}, {}, kOwnFour, {}, false, 0.25, {}, {},
                 {"n2: not drained, as Slurm could not be asked of it"}, true, {}},
        PlanCase{"unknown_to_slurm", {"n1", "gg3"}, {{1, "why"}}, {}, {"n1", "gg3"}, {idle("n1")}, false, 1.0, {}, {},
                 {"gg3: no node Slurm knows"}, false, {}},
        PlanCase{"admins_drain_kept",
                 kFour,
                 {{1, "n2 is unreachable"}},
                 {},
                 kOwnFour,
                 {idle("n1"), in_state("n2", "drain", "bad cable, RMA 4711"), idle("n3"), idle("n4")},
                 false,
                 0.25,
                 {},
                 {},
                 {"n2: drained by someone else (\"bad cable, RMA 4711\"): left as it is"},
                 false,
                 {}},
        PlanCase{"slurms_down_kept",
                 kFour,
                 {{1, "n2 is unreachable"}},
                 {},
                 kOwnFour,
                 {idle("n1"), in_state("n2", "down*", "Not responding"), idle("n3"), idle("n4")},
                 false,
                 0.25,
                 {},
                 {},
                 {"n2: out of service, as down*, by someone else (\"Not responding\"): left as it is"},
                 false,
                 {}},
        PlanCase{"own_drain_drained_again",
                 kFour,
                 {{1, "n2 is unreachable"}},
                 {},
                 kOwnFour,
                 {idle("n1"), in_state("n2", "drain", "exchanges-check: n2 is unreachable"), idle("n3"), idle("n4")},
                 false,
                 0.25,
                 {},
                 {"n2"},
                 {},
                 false,
                 {}},
        // The node health check's drain is not the cluster check's.
        PlanCase{"node_checks_drain_kept",
                 kFour,
                 {{1, "n2 is unreachable"}},
                 {},
                 kOwnFour,
                 {idle("n1"), in_state("n2", "drain", "exchanges-check-node: failed"), idle("n3"), idle("n4")},
                 false,
                 0.25,
                 {},
                 {},
                 {"n2: drained by someone else (\"exchanges-check-node: failed\"): left as it is"},
                 false,
                 {}},
        PlanCase{"by_slurms_name", {"g1", "g2"}, {{1, "g2 is unreachable"}}, {}, {"n1", "n2"},
                 {idle("n1"), idle("n2")}, false, 0.5, {{"g1", "n1"}, {"g2", "n2"}}, {"n2"}, {}, false, {}},
        // The share one run drains, pinned on either side: a quarter of four hosts is
        // one; a half of four is two.
        PlanCase{"share_one_of_four", kFour, {{1, "a"}}, {}, kOwnFour, kIdleFour, false, 0.25, {}, {"n2"}, {}, false,
                 {}},
        PlanCase{"share_two_of_four_past_a_quarter",
                 kFour,
                 {{1, "a"}, {2, "b"}},
                 {},
                 kOwnFour,
                 kIdleFour,
                 false,
                 0.25,
                 {},
                 {},
                 {"n2: among too many to drain at once", "n3: among too many to drain at once"},
                 true,
                 {}},
        PlanCase{"share_two_of_four_within_a_half", kFour, {{1, "a"}, {2, "b"}}, {}, kOwnFour, kIdleFour, false, 0.5,
                 {}, {"n2", "n3"}, {}, false, {}},
        PlanCase{"share_three_of_four_past_a_half",
                 kFour,
                 {{0, "a"}, {1, "b"}, {2, "c"}},
                 {},
                 kOwnFour,
                 kIdleFour,
                 false,
                 0.5,
                 {},
                 {},
                 {"n1: among too many to drain at once", "n2: among too many to drain at once",
                  "n3: among too many to drain at once"},
                 true,
                 {}},
        PlanCase{"share_never_below_one_host", {"n1", "n2"}, {{1, "a"}}, {}, {"n1", "n2"}, {idle("n1"), idle("n2")},
                 false, 0.01, {}, {"n2"}, {}, false, {}},
        // Resumes: a pass that ran ranks on the node, of the check's own drain alone.
        PlanCase{"resume_own_drain",
                 {"n1", "n2"},
                 {},
                 {},
                 {"n1", "n2"},
                 {idle("n1"), in_state("n2", "drain", "exchanges-check: n2 is unreachable")},
                 true,
                 0.25,
                 {},
                 {},
                 {},
                 false,
                 {"n2"}},
        PlanCase{"resume_draining_own_drain",
                 {"n1", "n2"},
                 {},
                 {},
                 {"n1", "n2"},
                 {idle("n1"), in_state("n2", "drng", "exchanges-check: n2 is unreachable")},
                 true,
                 0.25,
                 {},
                 {},
                 {},
                 false,
                 {"n2"}},
        PlanCase{"no_resume_of_admins_drain", {"n1", "n2"}, {}, {}, {"n1", "n2"},
                 {idle("n1"), in_state("n2", "drain", "bad cable, RMA 4711")}, true, 0.25, {}, {}, {}, false, {}},
        PlanCase{"no_resume_of_node_checks_drain", {"n1", "n2"}, {}, {}, {"n1", "n2"},
                 {idle("n1"), in_state("n2", "drain", "exchanges-check-node: failed")}, true, 0.25, {}, {}, {}, false,
                 {}},
        PlanCase{"no_resume_without_ranks_there", {"n1"}, {}, {}, {"n1", "n2"},
                 {idle("n1"), in_state("n2", "drain", "exchanges-check: n2 is unreachable")}, true, 0.25, {}, {}, {},
                 false, {}},
        PlanCase{"no_resume_outside_the_job", {"n1", "n2"}, {}, {}, {"n1"},
                 {idle("n1"), in_state("n2", "drain", "exchanges-check: n2 is unreachable")}, true, 0.25, {}, {}, {},
                 false, {}},
        PlanCase{"no_resume_after_a_failure", {"n1", "n2"}, {}, {}, {"n1", "n2"},
                 {idle("n1"), in_state("n2", "drain", "exchanges-check: n2 is unreachable")}, false, 0.25, {}, {},
                 {}, false, {}}),
    [](const testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

}  // namespace
