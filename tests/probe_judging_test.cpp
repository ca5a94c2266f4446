// SPDX-License-Identifier: BSD-3-Clause
// What the probe below MPI found, in words: which hosts and paths TCP could not cross,
// or crossed with small messages and not large ones, and what was tried at all.

#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "judge/probe.hpp"

namespace {

struct Case {
    const char* name;
    int hosts;
    std::set<int> silent;   // never reached the check
    std::set<int> no_pad;   // their large message to the check never came
    std::set<int> nogo;     // the check's list never came to them
    std::set<int> untold;   // reached the check, told nothing more
    std::vector<std::tuple<int, int, const char*>> failures;  // (from, to, stage)
    std::vector<std::string> faults;  // each must be told, in this order
    std::set<int> blamed;
    bool all_worked;
    std::string check_host = "launch";
    int check_index = -1;  // the check's own host among them, by its key
};

void PrintTo(const Case& one, std::ostream* out)
{
    *out << one.name;
}

ProbeRun run_of(const Case& c)
{
    ProbeRun run;
    run.ran = true;
    run.seconds = 3;
    run.check_at = {"198.18.0.1"};
    run.hosts.resize(static_cast<std::size_t>(c.hosts));
    run.told_peers.resize(run.hosts.size());
    for (int host = 0; host < c.hosts; ++host) {
        HostProbe& probe = run.hosts[static_cast<std::size_t>(host)];
        probe.hello = !c.silent.count(host);
        probe.pad = probe.hello && !c.no_pad.count(host);
        probe.nogo = probe.hello && c.nogo.count(host);
        probe.done = probe.hello && !probe.nogo && !c.untold.count(host);
        probe.addresses = {"198.18.0." + std::to_string(11 + host)};
        for (int peer = 0; peer < c.hosts; ++peer) {
            if (peer != host && probe.hello && !c.silent.count(peer)) {
                run.told_peers[static_cast<std::size_t>(host)].push_back(peer);
            }
        }
    }
    for (const auto& [from, to, stage] : c.failures) {
        run.failures.push_back({from, to, "198.18.0." + std::to_string(11 + to), stage, "timeout"});
    }
    return run;
}

class JudgeProbe : public testing::TestWithParam<Case> {};

TEST_P(JudgeProbe, NamesWhatTcpCouldNotCross)
{
    const Case& c = GetParam();
    const std::vector<std::string> names = {"a", "b", "c", "d"};
    const ProbeFinding finding = judge_probe(run_of(c), {names.begin(), names.begin() + c.hosts}, c.check_host, c.check_index);
    EXPECT_EQ(finding.faults, c.faults);
    EXPECT_EQ(finding.faults.size(), finding.codes.size());
    std::set<int> blamed;
    for (const auto& [host, why] : finding.blamed) {
        blamed.insert(host);
    }
    EXPECT_EQ(blamed, c.blamed);
    EXPECT_EQ(finding.all_worked, c.all_worked);
}

const char* kLarge = "large";
const char* kConnect = "connect";

INSTANTIATE_TEST_SUITE_P(
    Probes, JudgeProbe,
    testing::Values(
        Case{"healthy", 4, {}, {}, {}, {}, {}, {}, {}, true},
        Case{"cut_path", 4, {}, {}, {}, {}, {{1, 3, kConnect}, {3, 1, kConnect}},
             {"the path between b and d: no message crossed it, either way"}, {}, false},
        Case{"large_both_ways", 4, {}, {}, {}, {}, {{1, 3, kLarge}, {3, 1, kLarge}},
             {"the path between b and d carries small messages but not large ones (64 KiB): look at the MTU on it"},
             {}, false},
        Case{"large_one_way", 4, {}, {}, {}, {}, {{1, 3, kLarge}},
             {"from b to d only, small messages cross but large ones (64 KiB) do not: look at the MTU on that path"},
             {}, false},
        Case{"large_all_around_a_host", 4, {}, {}, {}, {},
             {{2, 0, kLarge}, {2, 1, kLarge}, {2, 3, kLarge}, {0, 2, kLarge}, {1, 2, kLarge}, {3, 2, kLarge}},
             {"every path to and from c carries small messages but not large ones (64 KiB): look at the MTU on c's "
              "interface"},
             {2}, false},
        Case{"host_unreachable", 4, {}, {}, {}, {},
             {{0, 2, kConnect}, {1, 2, kConnect}, {3, 2, kConnect}, {2, 0, kConnect}, {2, 1, kConnect},
              {2, 3, kConnect}},
             {"c is unreachable: no message crossed between it and the other hosts, either way"}, {2}, false},
        Case{"no_network", 3, {}, {}, {}, {},
             {{0, 1, kConnect}, {1, 0, kConnect}, {0, 2, kConnect}, {2, 0, kConnect}, {1, 2, kConnect},
              {2, 1, kConnect}},
             {"no TCP connection crossed between any two hosts at the addresses they gave: look at their "
              "interfaces, routes and firewalls"},
             {}, false},
        // A host whose probe never reached the check is no one's peer: only its path to
        // the check is told.
        Case{"silent_host", 4, {3}, {}, {}, {}, {},
             {"d ran a plain command, but its probe did not reach the check at 198.18.0.1, though the probes of 3 "
              "other hosts did: look at the path between d and the check's host (launch)"},
             {}, false},
        // The probe on the check's own host did not reach it either: the probes' launch,
        // not any path, as no network lies between that one and the check. Under Slurm
        // that host's label is its node's name, not the one it gives itself.
        Case{"silent_with_the_checks_own", 3, {0, 2}, {}, {}, {}, {},
             {"a and c ran a plain command, but their probes did not reach the check within 3 s, the probe on the "
              "check's own host (a) among them: no network lies between that one and the check, so the probes' "
              "launch was too slow, or did not start them"},
             {}, false, "g1", 0},
        // A host that only shares the check's name is another host: its path is told.
        Case{"silent_namesake_of_the_check", 3, {0}, {}, {}, {}, {},
             {"a ran a plain command, but its probe did not reach the check at 198.18.0.1, though the probes of 2 "
              "other hosts did: look at the path between a and the check's host (a)"},
             {}, false, "a", -1},
        // None reached it: this end may be the cause, and no host is named.
        Case{"none_reached", 3, {0, 1, 2}, {}, {}, {}, {}, {}, {}, false},
        Case{"large_to_the_check_lost", 3, {}, {1}, {}, {}, {},
             {"from b to the check's host (launch), small messages cross but a large one (16 KiB) did not: look at "
              "the MTU on that path"},
             {}, false},
        Case{"list_never_came", 3, {}, {}, {2}, {}, {},
             {"from the check's host (launch) to c, small messages cross but the list of hosts with a large message "
              "(16 KiB) did not: look at the MTU on that path"},
             {}, false},
        Case{"untold", 3, {}, {}, {}, {1}, {}, {"b reached the check, but did not tell what it tried within 3 s"}, {},
             false}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(JudgeProbe, SaysWhatItTriedAndWhatNot)
{
    Case healthy{"healthy", 4, {}, {}, {}, {}, {}, {}, {}, true};
    EXPECT_NE(judge_probe(run_of(healthy), {"a", "b", "c", "d"}, "launch", -1).covered.find("12 of 12 ordered pairs"),
              std::string::npos);
    Case silent{"silent", 3, {0, 1, 2}, {}, {}, {}, {}, {}, {}, false};
    EXPECT_EQ(judge_probe(run_of(silent), {"a", "b", "c"}, "launch", -1).covered,
              "nothing was tried below MPI: no host's probe reached the check at 198.18.0.1 within 3 s");
    ProbeRun not_run;
    not_run.why_not = "2.0 s of the budget were left";
    EXPECT_EQ(judge_probe(not_run, {"a", "b"}, "launch", -1).covered,
              "nothing was tried below MPI: 2.0 s of the budget were left");
}

}  // namespace
