// SPDX-License-Identifier: BSD-3-Clause
// The pairs round read back from made-up rounds of one node a host: which slowness is
// the network's, which the hosts' own pauses explain, and what of a round of many
// hosts is kept pair by pair.

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "findings/findings.hpp"
#include "judge/pairs.hpp"
#include "render/outputs.hpp"
#include "round_plan.hpp"

namespace {

// A round of `hosts` hosts of `each` nodes, every ping answered, in the round trip
// `trip_us` gives for each pinger and pingee, and every node's longest pause as
// `pause_us` gives it. In `detail`, every ping and every ping heard has its line;
// otherwise, as the round prints by default, only the pings far slower than the node's
// fastest do, and a summary tells the rest.
Job round_job(int hosts, const std::function<double(int, int)>& trip_us,
              const std::function<double(int)>& pause_us, bool detail = true, int each = 1)
{
    std::vector<std::uint64_t> keys;
    for (int rank = 0; rank < hosts * each; ++rank) {
        keys.push_back(static_cast<std::uint64_t>(rank / each));
    }
    const RoundPlan plan(keys);
    Job job;
    job.status = 0;
    const auto say = [&](int rank, const std::string& line) {
        job.out[rank].push_back("Node " + std::to_string(rank) + ": " + line);
    };
    const int ranks = hosts * each;
    for (int rank = 0; rank < ranks; ++rank) {
        say(rank, "host h" + std::to_string(rank / each) + " " + std::to_string(1000 + rank / each));
        say(rank, "hosts " + std::to_string(hosts));
    }
    std::map<int, std::vector<double>> trips;  // by pinger
    for (int step = 0; step < plan.steps(); ++step) {
        for (int rank = 0; rank < ranks; ++rank) {
            const int peer = plan.peers(rank, step).ping;
            if (peer >= 0) {
                trips[rank].push_back(trip_us(rank, peer));
            }
        }
    }
    const auto median_of = [&](int rank) {
        std::vector<double> sorted = trips[rank];
        std::sort(sorted.begin(), sorted.end());
        return sorted[(sorted.size() - 1) / 2];
    };
    for (int step = 0; step < plan.steps(); ++step) {
        for (int rank = 0; rank < ranks; ++rank) {
            const int peer = plan.peers(rank, step).ping;
            if (peer < 0) {
                continue;
            }
            const double trip = trip_us(rank, peer);
            const double fastest = *std::min_element(trips[rank].begin(), trips[rank].end());
            if (detail || (trip > 10 * fastest && trip > 5000)) {
                say(rank, "try 0 step " + std::to_string(step) + ": node " + std::to_string(peer) +
                              " answered in " + std::to_string(static_cast<long>(trip)) + " us");
            }
            if (detail) {
                say(peer, "try 0 step " + std::to_string(step) + ": node " + std::to_string(rank) + " was heard");
            }
        }
    }
    for (int rank = 0; rank < ranks; ++rank) {
        const double most = *std::max_element(trips[rank].begin(), trips[rank].end());
        const double least = *std::min_element(trips[rank].begin(), trips[rank].end());
        const std::string count = std::to_string(trips[rank].size());
        say(rank, "summary: answered " + count + "/" + count + " heard " + count + "/" + count + " min " +
                      std::to_string(static_cast<long>(least)) + " median " +
                      std::to_string(static_cast<long>(median_of(rank))) + " p99 " +
                      std::to_string(static_cast<long>(most)) + " max " + std::to_string(static_cast<long>(most)) +
                      " pause " + std::to_string(static_cast<long>(pause_us(rank))) + " us");
        say(rank, "done");
    }
    return job;
}

bool between(int a, int b, int x, int y)
{
    return (a == x && b == y) || (a == y && b == x);
}

struct SlownessCase {
    const char* name;
    std::function<double(int, int)> trip_us;
    std::function<double(int)> pause_us;
    std::vector<std::string> slow;  // what must be said, in order; nothing else
    bool busy;                      // whether slowness is put down to the hosts' pauses
};

TEST(PairsRound, SlownessIsTheNetworksOnlyBeyondTheHostsOwnPauses)
{
    const auto quiet = [](int) { return 150.0; };
    const std::vector<SlownessCase> cases = {
        {"quiet and fast", [](int, int) { return 300.0; }, quiet, {}, false},
        // A path 40 ms slower both ways, on hosts that never paused long.
        {"a slow path", [](int a, int b) { return between(a, b, 2, 3) ? 40300.0 : 300.0; }, quiet,
         {"the path between h2 and h3 is slow: its round trips took 40.3 ms or more, more than once, against 0.30 ms across the cluster"},
         false},
        // The same figures on a loaded machine, where node 3 went 8 ms unpolled: the
        // hosts' pauses, not the network.
        {"a busy host", [](int a, int b) { return between(a, b, 2, 3) ? 8100.0 : 300.0; },
         [](int rank) { return rank == 3 ? 8000.0 : 150.0; }, {}, true},
        // Retransmissions on every path of host 1: the host is named, not its paths.
        {"a lossy host", [](int a, int b) { return a == 1 || b == 1 ? 210000.0 : 300.0; }, quiet,
         {"h1 is slow: its pairs' round trips took 210.0 ms or more, more than once (median over its pairs), against 0.30 ms across the cluster"},
         false},
        // A lossy host on a loaded machine: what its pauses explain is taken off, and
        // the rest still names it.
        {"a lossy, busy host", [](int a, int b) { return a == 1 || b == 1 ? 210000.0 : 300.0; },
         [](int rank) { return rank == 1 ? 9000.0 : 150.0; },
         {"h1 is slow: its pairs' round trips took 210.0 ms or more, more than once (median over its pairs), against 0.30 ms across the cluster"},
         false},
    };
    // The same verdicts from every ping's line as from the summaries.
    for (const bool detail : {true, false}) {
        for (const SlownessCase& test : cases) {
            const Job job = round_job(5, test.trip_us, test.pause_us, detail);
            const pairs::Placement placement = pairs::place(job);
            const pairs::Round round = pairs::read_round(job, placement, 1);
            EXPECT_TRUE(round.passed) << test.name << (detail ? "" : ", summed up");
            EXPECT_TRUE(round.not_tried.empty()) << test.name << (detail ? "" : ", summed up");
            EXPECT_EQ(round.slow, test.slow) << test.name << (detail ? "" : ", summed up");
            EXPECT_EQ(!round.busy.empty(), test.busy) << test.name << (detail ? "" : ", summed up");
        }
    }
}

// The slowness a path must have to be named, pinned on either side of both bounds: ten
// times the cluster's usual round trip, and 5 ms, each beyond its two ends' pauses
// (0.15 ms each here). A path at 1 ms in a cluster at 1 ms, or at 0.30 ms, is slow past
// 10.3 ms, or past 5.3 ms, and not just below.
TEST(PairsRound, APathIsSlowJustPastTenTimesTheUsualAndFiveMilliseconds)
{
    struct Bound {
        const char* name;
        double usual_us, path_us;
        bool slow;
    };
    const Bound bounds[] = {
        {"below ten times", 1000, 10200, false}, {"past ten times", 1000, 10400, true},
        {"below 5 ms", 300, 5200, false},        {"past 5 ms", 300, 5400, true},
    };
    for (const Bound& bound : bounds) {
        const auto trips = [&](int a, int b) { return between(a, b, 2, 3) ? bound.path_us : bound.usual_us; };
        const Job job = round_job(5, trips, [](int) { return 150.0; });
        const pairs::Round round = pairs::read_round(job, pairs::place(job), 1);
        EXPECT_EQ(!round.slow.empty(), bound.slow) << bound.name << ": " << testing::PrintToString(round.slow);
    }
}

// A host behind a slow link, of two ranks: its ranks' own usual round trip is the slow
// one, and their pings to each other are fast. Summed up, those pings are known only
// to be no slower than the fastest: the host is named, and not within itself.
TEST(PairsRound, AHostBehindASlowLinkIsNamedAndNotWithinItself)
{
    const auto slow_link = [](int a, int b) { return (a / 2 == 2) != (b / 2 == 2) ? 100300.0 : 300.0; };
    for (const bool detail : {true, false}) {
        const Job job = round_job(4, slow_link, [](int) { return 150.0; }, detail, 2);
        const pairs::Round round = pairs::read_round(job, pairs::place(job), 1);
        EXPECT_TRUE(round.passed) << (detail ? "" : "summed up");
        EXPECT_EQ(round.slow, std::vector<std::string>{"h2 is slow: its pairs' round trips took 100.3 ms or more, more "
                                                       "than once (median over its pairs), against 0.30 ms across the "
                                                       "cluster"})
            << (detail ? "" : "summed up");
    }
}

TEST(PairsRound, WhatPausesExplainNamesTheBusyHost)
{
    const Job job = round_job(4, [](int a, int b) { return between(a, b, 2, 3) ? 8100.0 : 300.0; },
                              [](int rank) { return rank == 3 ? 8000.0 : 150.0; });
    const pairs::Round round = pairs::read_round(job, pairs::place(job), 1);
    ASSERT_EQ(round.busy.size(), 1u);
    EXPECT_EQ(round.busy.front(),
              "round trips of up to 8.1 ms say nothing of the network: a rank on h3 went 8.0 ms "
              "without looking at its messages (a busy host)");
}

// The findings of a check that ran only the round, as the reports take them.
Findings round_findings(const Job& job, int tries = 1)
{
    const pairs::Placement placement = pairs::place(job);
    Findings findings;
    findings.round = pairs::read_round(job, placement, tries);
    findings.round_ran = true;
    findings.round_hosts = placement.hosts;
    findings.hosts = placement.label;
    findings.ranks = static_cast<int>(placement.label.size());
    return findings;
}

// The round's plan for `hosts` hosts of one node each, as its nodes make it.
RoundPlan one_node_a_host(int hosts)
{
    std::vector<std::uint64_t> keys;
    for (int rank = 0; rank < hosts; ++rank) {
        keys.push_back(static_cast<std::uint64_t>(rank));
    }
    return RoundPlan(keys);
}

// A round of more hosts than the reports list pair by pair, told in summary: what the
// nodes said of a pair, and every pair of a host whose node did not sum its round up,
// is kept pair by pair; every other pair is known host by host, and counted, listed
// and judged as the pairs that were kept are.
TEST(PairsRound, ARoundOfManyHostsKeepsPairByPairOnlyWhatWasTold)
{
    constexpr int kHosts = 130;
    Job job = round_job(kHosts, [](int, int) { return 300.0; }, [](int) { return 150.0; }, false);
    const std::vector<std::string> host_lines = {job.out[5][0], job.out[5][1]};
    job.out[5] = host_lines;  // its node said where it ran, and nothing more
    const RoundPlan plan = one_node_a_host(kHosts);
    for (const auto& [from, to] : {std::pair<int, int>(0, 2), std::pair<int, int>(2, 0)}) {
        const int step = (to - from + kHosts) % kHosts;
        ASSERT_EQ(plan.ping_of(from, step), to);
        job.out[from].insert(job.out[from].begin() + 2, "Node " + std::to_string(from) + ": try 0 step " +
                                                            std::to_string(step) + ": node " + std::to_string(to) +
                                                            " did not answer within 1000 ms");
        job.out[to].insert(job.out[to].begin() + 2, "Node " + std::to_string(to) + ": try 0 step " +
                                                        std::to_string(step) + ": node " + std::to_string(from) +
                                                        " was not heard by the end of the round");
    }
    const Findings findings = round_findings(job);
    const pairs::Round& round = findings.round;
    // Host 5's pairs both ways, and the cut one's.
    EXPECT_EQ(round.directions.size(), 2u * (kHosts - 1) + 2);
    EXPECT_EQ(round.faults, std::vector<std::string>{"the path between h0 and h2: no message crossed it, either way"});
    EXPECT_TRUE(round.slow.empty());
    const pairs::Direction usual = round.way(7, 9);
    EXPECT_EQ(usual.expected, 2);
    EXPECT_EQ(usual.worked, 2);
    EXPECT_EQ(round.way(0, 2).failed, 1);
    // Host 5's are tried: its peers heard its pings, and told of their own to it.
    EXPECT_EQ(round.way(5, 9).worked + round.way(9, 5).worked, 3);
    const Coverage covered = coverage(findings);
    EXPECT_EQ(covered.between_expected, kHosts * (kHosts - 1));
    EXPECT_EQ(covered.between_tried, kHosts * (kHosts - 1));
    EXPECT_EQ(covered.within_expected, 0);
    // JSON lists the kept pairs only, JUnit fails the cut one alone.
    const std::string json = json_report(findings);
    std::size_t listed = 0;
    for (std::size_t at = json.find("\n      \"hosts\": ["); at != std::string::npos;
         at = json.find("\n      \"hosts\": [", at + 1)) {
        ++listed;
    }
    EXPECT_EQ(listed, static_cast<std::size_t>(kHosts - 1 + 1));
    const std::string xml = junit_report(findings);
    EXPECT_NE(xml.find(" failures=\"1\" errors=\"0\" skipped=\"0\""), std::string::npos);
    EXPECT_NE(xml.find("name=\"h0 and h2\""), std::string::npos);
    EXPECT_NE(xml.find("name=\"h128 and the hosts after it\""), std::string::npos);
}

// A node's line, as the round's nodes name themselves.
void say_line(Job* job, int rank, const std::string& line)
{
    job->out[rank].push_back("Node " + std::to_string(rank) + ": " + line);
}

// A job of `hosts` nodes, one a host, each of which has said where it runs.
Job placed_job(int hosts)
{
    Job job;
    job.status = 0;
    job.seconds = 12;
    for (int rank = 0; rank < hosts; ++rank) {
        say_line(&job, rank, "host h" + std::to_string(rank) + " " + std::to_string(1000 + rank));
        say_line(&job, rank, "hosts " + std::to_string(hosts));
    }
    return job;
}

// A round of many hosts told in summary, over several tries: its told pings are few
// against all of them, and are kept row by row; each is counted on its pair, in
// whatever order the pairs are read and its words came.
TEST(PairsRound, ManyHostsOverSeveralTriesCountEachToldPingOnItsPair)
{
    constexpr int kHosts = 64, kTries = 3;
    const RoundPlan plan = one_node_a_host(kHosts);
    // (try, pinger, step) of each ping lost: rows with several, early and late steps,
    // some lost in every try.
    const std::vector<std::tuple<int, int, int>> lost = {
        {0, 3, 1}, {2, 3, 1}, {1, 3, 9}, {0, 3, 40}, {1, 3, 40}, {2, 3, 40}, {2, 3, 62},
        {1, 10, 2}, {0, 10, 33}, {2, 50, 20}, {0, 50, 21}, {1, 50, 21}, {1, 63, 5},
    };
    std::map<int, int> lost_of;                     // by pinger
    std::map<int, int> unheard_of;                  // by pingee
    std::map<std::pair<int, int>, int> failed_way;  // (pinger, pingee) -> pings lost
    Job job = placed_job(kHosts);
    const auto say = [&job](int rank, const std::string& line) { say_line(&job, rank, line); };
    // Told last try first, and the steps backwards: the reading must not rely on order.
    for (auto it = lost.rbegin(); it != lost.rend(); ++it) {
        const auto [once, rank, step] = *it;
        const int peer = plan.ping_of(rank, step);
        ASSERT_GE(peer, 0);
        const std::string ping = "try " + std::to_string(once) + " step " + std::to_string(step) + ": node ";
        say(rank, ping + std::to_string(peer) + " did not answer within 1000 ms");
        say(peer, ping + std::to_string(rank) + " was not heard by the end of the round");
        ++lost_of[rank];
        ++unheard_of[peer];
        ++failed_way[{rank, peer}];
    }
    const int each = kTries * plan.steps();
    for (int rank = 0; rank < kHosts; ++rank) {
        const std::string answered = std::to_string(each - lost_of[rank]) + "/" + std::to_string(each);
        const std::string heard = std::to_string(each - unheard_of[rank]) + "/" + std::to_string(each);
        say(rank, "summary: answered " + answered + " heard " + heard + " min 250 median 250 p99 250 max 250 pause 150 us");
        say(rank, "done");
    }
    const pairs::Round round = pairs::read_round(job, pairs::place(job), kTries);
    for (int from = 0; from < kHosts; ++from) {
        for (int to = 0; to < kHosts; ++to) {
            if (from == to) {
                continue;
            }
            const auto lost_way = [&](int pinger, int pingee) {
                const auto found = failed_way.find({pinger, pingee});
                return found == failed_way.end() ? 0 : found->second;
            };
            // Its own pings, and the answers to the other's that arrived.
            const pairs::Direction way = round.way(from, to);
            ASSERT_EQ(way.failed, lost_way(from, to)) << "h" << from << " to h" << to;
            ASSERT_EQ(way.worked + way.late + way.failed, 2 * kTries - lost_way(to, from)) << "h" << from << " to h" << to;
        }
    }
}

// A round stopped before most of its nodes summed it up: the pairs of two silent
// hosts are none tried, and known host by host, so that a round stopped at thousands
// of hosts costs no more than its lines; they are counted, and told as a few and how
// many more.
TEST(PairsRound, PairsOfSilentHostsAreCountedNotKept)
{
    constexpr int kHosts = 130, kSilent = 100;
    Job job = round_job(kHosts, [](int, int) { return 300.0; }, [](int) { return 150.0; }, false);
    for (int rank = 0; rank < kSilent; ++rank) {
        job.out[rank].resize(2);  // where it ran, and nothing more
    }
    const Findings findings = round_findings(job);
    const pairs::Round& round = findings.round;
    // Only the pairs of a silent host and a summed-up one, both ways: tried, by the
    // summed-up end's word.
    EXPECT_EQ(round.directions.size(), 2u * kSilent * (kHosts - kSilent));
    EXPECT_EQ(round.untried(), kSilent * (kSilent - 1));
    EXPECT_FALSE(round.passed);
    EXPECT_TRUE(round.way(3, 7).expected > 0 && !round.way(3, 7).tried());
    const Coverage covered = coverage(findings);
    EXPECT_EQ(covered.between_expected, kHosts * (kHosts - 1));
    EXPECT_EQ(covered.between_tried, kHosts * (kHosts - 1) - kSilent * (kSilent - 1));
    const std::string text = text_report(findings);
    EXPECT_NE(text.find("  not tried: h0 to h1, h0 to h2, h0 to h3, h0 to h4, h0 to h5, h0 to h6, h0 to h7, h0 to h8 "
                        "and 9892 more\n"),
              std::string::npos)
        << text;
    const std::string json = json_report(findings);
    EXPECT_NE(json.find("\"never_tried\": []"), std::string::npos);
    EXPECT_NE(json.find("\"silent_hosts\": [\n      \"h0\",\n      \"h1\","), std::string::npos);
    const std::string xml = junit_report(findings);
    EXPECT_NE(xml.find(" skipped=\"99\""), std::string::npos);
    EXPECT_NE(xml.find("name=\"h98 and the silent hosts after it\""), std::string::npos);
}

// What a made-up ping of several tries met: answered in so many microseconds, or one
// of these.
constexpr double kLost = -1, kLate = -2;

// A round of `hosts` hosts of one node each, over `tries` tries, every ping and every
// ping heard told, each ping meeting what `fate` gives for its try, pinger and pingee.
Job tries_job(int hosts, int tries, const std::function<double(int, int, int)>& fate)
{
    const RoundPlan plan = one_node_a_host(hosts);
    Job job = placed_job(hosts);
    const auto say = [&job](int rank, const std::string& line) { say_line(&job, rank, line); };
    std::map<int, std::vector<long>> trips;  // by pinger, of those answered in time
    std::map<int, int> heard;                // by pingee
    int each = 0;                            // pings a node sends, and hears, over the tries
    for (int one = 0; one < tries; ++one) {
        for (int step = 0; step < plan.steps(); ++step) {
            for (int rank = 0; rank < hosts; ++rank) {
                const int peer = plan.peers(rank, step).ping;
                if (peer < 0) {
                    continue;
                }
                each += rank == 0 ? 1 : 0;
                const std::string ping = "try " + std::to_string(one) + " step " + std::to_string(step) +
                                         ": node ";
                const double met = fate(one, rank, peer);
                if (met == kLost) {
                    say(rank, ping + std::to_string(peer) + " did not answer within 1000 ms");
                    say(peer, ping + std::to_string(rank) + " was not heard by the end of the round");
                    continue;
                }
                ++heard[peer];
                say(peer, ping + std::to_string(rank) + " was heard");
                if (met == kLate) {
                    say(rank, ping + std::to_string(peer) + " did not answer within 1000 ms");
                    say(rank, "late: " + ping + std::to_string(peer) + " answered in 1500000 us");
                } else {
                    trips[rank].push_back(static_cast<long>(met));
                    say(rank, ping + std::to_string(peer) + " answered in " + std::to_string(static_cast<long>(met)) +
                                  " us");
                }
            }
        }
    }
    for (int rank = 0; rank < hosts; ++rank) {
        std::vector<long>& sorted = trips[rank];
        std::sort(sorted.begin(), sorted.end());
        const std::string most = std::to_string(sorted.empty() ? 0 : sorted.back());
        say(rank, "summary: answered " + std::to_string(sorted.size()) + "/" + std::to_string(each) + " heard " +
                      std::to_string(heard[rank]) + "/" + std::to_string(each) + " min " +
                      std::to_string(sorted.empty() ? 0 : sorted.front()) + " median " +
                      std::to_string(sorted.empty() ? 0 : sorted[(sorted.size() - 1) / 2]) + " p99 " + most +
                      " max " + most + " pause 150 us");
        say(rank, "done");
    }
    return job;
}

// The same job with each node's failed pings of a try told together, as the round
// tells them without --detail: "try T steps S,S: nodes P,P did not answer within M ms",
// and "... were not heard by the end of the round", in the first one's place.
Job batched(Job job)
{
    for (auto& [rank, lines] : job.out) {
        std::vector<std::string> kept;
        std::map<std::pair<int, std::string>, std::size_t> batch_at;  // (try, what): its line
        std::map<std::size_t, std::pair<std::string, std::string>> lists;  // its steps, nodes
        for (const std::string& line : lines) {
            int node = 0, one = 0, step = 0, peer = 0, taken = 0;
            if (std::sscanf(line.c_str(), "Node %d: try %d step %d: node %d%n", &node, &one, &step, &peer, &taken) != 4) {
                kept.push_back(line);
                continue;
            }
            const std::string what = line.substr(static_cast<std::size_t>(taken));
            if (what != " did not answer within 1000 ms" && what != " was not heard by the end of the round") {
                kept.push_back(line);
                continue;
            }
            const auto at = batch_at.emplace(std::make_pair(one, what), kept.size());
            if (at.second) {
                kept.emplace_back();
            }
            auto& [steps, peers] = lists[at.first->second];
            steps += (steps.empty() ? "" : ",") + std::to_string(step);
            peers += (peers.empty() ? "" : ",") + std::to_string(peer);
        }
        for (const auto& [key, at] : batch_at) {
            const auto& [steps, peers] = lists[at];
            const bool several = steps.find(',') != std::string::npos;
            kept[at] = "Node " + std::to_string(rank) + ": try " + std::to_string(key.first) +
                       (several ? " steps " + steps + ": nodes " + peers : " step " + steps + ": node " + peers) +
                       (several && key.second[1] == 'w' ? " were not heard by the end of the round" : key.second);
        }
        lines = kept;
    }
    return job;
}

struct ComesAndGoesCase {
    const char* name;
    std::function<double(int, int, int)> fate;  // by try, pinger, pingee
    std::vector<std::string> codes;             // the faults' kinds, in order
    std::string first;                          // the first fault's words, where checked
    std::string slow;                           // one slowness that must be told, where any
};

// With tries spread over the round, a path troubled in some of them and crossing in
// the others is a link that comes and goes, named once as such. One troubled message
// is a hiccup, every try a dead path, and a host troubled on several of its paths, or
// slow on all of them, is its own fault, not its links'.
TEST(PairsRound, APathTroubledInSomeTriesComesAndGoes)
{
    const auto fast = [](int, int, int) { return 300.0; };
    const auto on_path = [fast](std::function<bool(int)> when, double met) {
        return [=](int one, int a, int b) { return between(a, b, 2, 3) && when(one) ? met : fast(one, a, b); };
    };
    const auto odd = [](int one) { return one % 2 == 1; };
    const std::string comes_and_goes = " and the rest crossed, in 4 tries over the round's 12.0 s: a link that "
                                       "comes and goes";
    const std::vector<ComesAndGoesCase> cases = {
        {"healthy", fast, {}, "", ""},
        {"cut in every other try", on_path(odd, kLost), {"path_intermittent"},
         "the path between h2 and h3: 4 of 12 messages failed, came late or were retransmitted," + comes_and_goes, ""},
        {"late in one try", on_path([](int one) { return one == 0; }, kLate), {"path_intermittent"},
         "the path between h2 and h3: 4 of 16 messages failed, came late or were retransmitted," + comes_and_goes, ""},
        {"retransmitted in one try", on_path([](int one) { return one == 2; }, 400000), {"path_intermittent"},
         "the path between h2 and h3: 2 of 16 messages failed, came late or were retransmitted," + comes_and_goes, ""},
        {"one lost message",
         [fast](int one, int a, int b) { return a == 2 && b == 3 && one == 1 ? kLost : fast(one, a, b); },
         {"path_one_way"}, "from h2 to h3 only: 1 of 8 messages did not get through (h3 to h2 works)", ""},
        {"cut in every try", on_path([](int) { return true; }, kLost), {"path_dead"},
         "the path between h2 and h3: no message crossed it, either way", ""},
        // Its own link down in one try: the host, blamed alone.
        {"a host's link comes and goes",
         [fast](int one, int a, int b) { return (a == 1 || b == 1) && one == 1 ? kLost : fast(one, a, b); },
         {"host_intermittent"},
         "h1's link comes and goes: messages on its paths failed, came late or were retransmitted in 1 of 4 tries "
         "over the round's 12.0 s, and crossed in the others (8 of 56 messages)",
         ""},
        // Troubled in every try, one path at a time: lossy, and no try clean.
        {"a host lossy on all its paths",
         [fast](int one, int a, int b) {
             const int peer[] = {0, 2, 3, 4};
             return between(a, b, 1, peer[one]) ? kLost : fast(one, a, b);
         },
         {"path_lossy", "path_lossy", "path_lossy", "path_lossy", "host_common"}, "", ""},
        // Its link down in one try, and another path troubled elsewhere: neither is the
        // other's, and each is told as it is.
        {"a host's link, and a path elsewhere",
         [fast](int one, int a, int b) {
             return ((a == 1 || b == 1) && one == 1) || (between(a, b, 3, 4) && one == 2) ? kLost : fast(one, a, b);
         },
         {"path_lossy", "path_lossy", "path_lossy", "path_lossy", "path_lossy"}, "", ""},
        {"a slow host, lossy on one path",
         [fast](int one, int a, int b) {
             return between(a, b, 1, 3) && one == 1 ? kLost : a == 1 || b == 1 ? 150000.0 : fast(one, a, b);
         },
         {"path_lossy"}, "", "h1 is slow"},
    };
    for (const ComesAndGoesCase& test : cases) {
        const Job job = tries_job(5, 4, test.fate);
        const pairs::Round round = pairs::read_round(job, pairs::place(job), 4);
        EXPECT_EQ(round.fault_codes, test.codes) << test.name;
        if (!test.first.empty() && !round.faults.empty()) {
            EXPECT_EQ(round.faults.front(), test.first) << test.name;
        }
        const bool told = std::any_of(round.slow.begin(), round.slow.end(), [&](const std::string& line) {
            return line.rfind(test.slow, 0) == 0;
        });
        EXPECT_TRUE(test.slow.empty() ? round.slow.empty() : told) << test.name;
        // Told together, the failed pings mean what they mean told one by one.
        const Job together = batched(job);
        const pairs::Round again = pairs::read_round(together, pairs::place(together), 4);
        EXPECT_EQ(again.faults, round.faults) << test.name;
        EXPECT_EQ(again.slow, round.slow) << test.name;
    }
    // A link that comes and goes fails its pair in JUnit and the metrics, though every
    // message crossed in the end.
    const Findings late = round_findings(tries_job(5, 4, on_path([](int one) { return one == 0; }, kLate)), 4);
    EXPECT_NE(junit_report(late).find("a link that comes and goes: 4 of 16 messages failed, came late or were "
                                      "retransmitted, and the rest crossed"),
              std::string::npos);
    EXPECT_NE(prometheus_metrics(late, 0).find("exchanges_check_host_pair_failed{host_a=\"h2\",host_b=\"h3\"} 1\n"),
              std::string::npos);
    // A host's link that comes and goes fails every pair of it, with its words, though
    // its messages all crossed in the end, retransmitted.
    const auto retransmitted_once = [fast](int one, int a, int b) {
        return (a == 1 || b == 1) && one == 1 ? 400000 : fast(one, a, b);
    };
    const Findings host = round_findings(tries_job(5, 4, retransmitted_once), 4);
    EXPECT_EQ(host.round.fault_codes, std::vector<std::string>{"host_intermittent"});
    const std::string xml = junit_report(host);
    const std::size_t pair = xml.find("name=\"h0 and h1\"");
    ASSERT_NE(pair, std::string::npos);
    EXPECT_LT(xml.find("<failure message=", pair), xml.find("</testcase>", pair)) << xml;
    EXPECT_EQ(xml.find("<failure message=\"h1's link comes and goes", pair), xml.find("<failure message=", pair))
        << xml;
    // Within one try nothing comes and goes: a path retransmitting in its one try is slow.
    const Job once = tries_job(5, 1, on_path([](int) { return true; }, 400000));
    const pairs::Round round = pairs::read_round(once, pairs::place(once), 1);
    EXPECT_TRUE(round.faults.empty());
    ASSERT_EQ(round.slow_codes, std::vector<std::string>{"path_slow"});
}

// A host's first node's words of its large messages, as the round prints them: a
// line of its own for a message, and what came of them all, "large: ...", at the end
// of its summary.
void tell_large(int rank, const std::vector<std::string>& said, std::vector<std::string>* lines)
{
    const std::string node = "Node " + std::to_string(rank) + ": ";
    const auto summary = std::find_if(lines->begin(), lines->end(), [&](const std::string& line) {
        return line.rfind(node + "summary: ", 0) == 0;
    });
    ASSERT_NE(summary, lines->end());
    std::string ending;
    std::vector<std::string> own;
    for (const std::string& line : said) {
        if (line.rfind("large: ", 0) == 0) {
            ending += "; " + line;
        } else {
            own.push_back(node + line);
        }
    }
    *summary += ending;
    lines->insert(summary, own.begin(), own.end());
}

struct LargeCase {
    const char* name;
    std::function<double(int, int, int)> fate;  // of the small pings
    std::map<int, std::vector<std::string>> lines;  // by rank, each said before its "done"
    std::map<int, double> median_mbps;              // by rank where not 1000
    std::vector<std::string> faults;                // in order
    std::vector<std::string> slow;                  // in order
    std::size_t unsettled = 0;                      // not in, too soon to call lost
    std::map<int, double> max_mbps = {};            // by rank where not its median
};

// One large message from each host to each other: a path that carries the small pings
// and not it is named for its MTU, a host all of whose paths do so alone; a path whose
// small pings failed too is told as it is already; a host or path far narrower than
// the cluster's usual is told as slow; one not in by the round's end, but too soon
// against its host's others to call lost, is claimed of by nothing; and a line that
// names the wrong sender for its step is no word of the round's.
TEST(PairsRound, LargeMessagesNameTheMtuAndTheNarrow)
{
    const auto fast = [](int, int, int) { return 300.0; };
    const auto lost = [](int step, int from) {
        return "large step " + std::to_string(step) + ": node " + std::to_string(from) + " sent nothing within 1000 ms";
    };
    const auto soon = [](int step, int from) {
        return "large step " + std::to_string(step) + ": node " + std::to_string(from) +
               " sent nothing in 1800 ms, against 0 ms at this host's slowest rate: too soon to call it lost";
    };
    const auto took = [](int step, int from, long us) {
        return "large step " + std::to_string(step) + ": node " + std::to_string(from) + " sent 1048576 bytes in " +
               std::to_string(us) + " us";
    };
    // Every other host lost what h1 sent it; h1's own lines as given.
    const auto around_h1 = [&](std::vector<std::string> own) {
        return std::map<int, std::vector<std::string>>{
            {1, std::move(own)}, {0, {lost(4, 1)}}, {2, {lost(1, 1)}}, {3, {lost(2, 1)}}, {4, {lost(3, 1)}}};
    };
    const std::string h1_mtu = "every path to and from h1 carries small messages but not a large one (160 KiB or "
                               "more): look at the MTU on h1's interface";
    const std::vector<LargeCase> cases = {
        {"healthy", fast, {}, {}, {}, {}},
        {"lost both ways", fast, {{3, {lost(1, 2)}}, {2, {lost(4, 3)}}}, {},
         {"the path between h2 and h3 carries small messages but not large ones (160 KiB or more): look at the MTU on it"}, {}},
        {"lost one way", fast, {{3, {lost(1, 2)}}}, {},
         {"from h2 to h3 only, small messages cross but a large one (160 KiB or more) did not: look at the MTU on that path"},
         {}},
        {"lost all around a host", fast, around_h1({lost(1, 0), lost(2, 4), lost(3, 3), lost(4, 2)}), {},
         {h1_mtu}, {}},
        // The host itself had none come, so no rate to call its own lost by: the others'
        // losses of what it sent tell it.
        {"lost all around a host, too soon by its own count", fast,
         around_h1({soon(1, 0), soon(2, 4), soon(3, 3), soon(4, 2)}), {}, {h1_mtu}, {}},
        {"lost where the small pings were too",
         [fast](int one, int a, int b) { return between(a, b, 2, 3) ? kLost : fast(one, a, b); },
         {{3, {lost(1, 2)}}, {2, {lost(4, 3)}}}, {},
         {"the path between h2 and h3: no message crossed it, either way"}, {}},
        {"a narrow host", fast, {{0, {took(1, 4, 104858)}}}, {{4, 10}}, {},
         {"h4's link is narrow: large messages came to it at 10 MB/s (median), against 1000 MB/s across the "
          "cluster"}},
        // Most of its messages slow, but its fastest at the cluster's rate: a busy moment
        // of a loaded machine's (seen on namespaced hosts in CI), not a narrow link.
        {"a host slow but for one message", fast, {}, {{4, 10}}, {}, {}, 0, {{4, 1000}}},
        {"a narrow path", fast, {{3, {took(1, 2, 52429)}}, {2, {took(4, 3, 104858)}}}, {}, {},
         {"the path between h2 and h3 is narrow: large messages crossed it at 20 MB/s and 10 MB/s, against 1000 MB/s "
          "across the cluster"}},
        // One slow message, one way, is as likely a busy moment of either end.
        {"one slow message", fast, {{3, {took(1, 2, 52429)}}}, {}, {}, {}},
        {"the wrong sender", fast, {{3, {lost(1, 4), took(1, 0, 52429)}}}, {}, {}, {}},
        {"too soon to call lost", fast,
         {{3, {"large step 1: node 2 sent nothing in 1800 ms, against 1500 ms at this host's slowest rate: too soon "
               "to call it lost"}}},
         {}, {}, {}, 1},
    };
    for (const LargeCase& test : cases) {
        Job job = tries_job(5, 1, test.fate);
        for (auto& [rank, lines] : job.out) {
            std::vector<std::string> said;
            const auto told = test.lines.find(rank);
            if (told != test.lines.end()) {
                said = told->second;
            }
            const auto median = test.median_mbps.find(rank);
            const int mbps = median == test.median_mbps.end() ? 1000 : static_cast<int>(median->second);
            const auto fastest = test.max_mbps.find(rank);
            const int max_mbps = fastest == test.max_mbps.end() ? mbps : static_cast<int>(fastest->second);
            // Of those settled: one too soon to call lost is neither in nor lost.
            const auto settled = std::to_string(4 - std::count_if(said.begin(), said.end(), [](const std::string& line) {
                                                    return line.find("too soon") != std::string::npos;
                                                }));
            said.push_back("large: received " + settled + "/" + settled + " min " + std::to_string(mbps) +
                           " median " + std::to_string(mbps) + " max " + std::to_string(max_mbps) + " MB/s");
            tell_large(rank, said, &lines);
        }
        const Findings findings = round_findings(job);
        const pairs::Round& round = findings.round;
        EXPECT_EQ(round.faults, test.faults) << test.name;
        EXPECT_EQ(round.slow, test.slow) << test.name;
        EXPECT_EQ(round.large.tried(), 20 - static_cast<int>(test.unsettled)) << test.name;
        EXPECT_EQ(round.large.cluster_mbps, 1000) << test.name;
        EXPECT_EQ(round.large.unsettled.size(), test.unsettled) << test.name;
        EXPECT_EQ(text_report(findings).find("too soon against the others to call them lost") != std::string::npos,
                  test.unsettled > 0)
            << test.name;
        // A path that carried the pings and not a large message fails its pair in
        // JUnit and the metrics, whose pings all crossed.
        const bool lost_here = round.large.lost.count({2, 3}) > 0;
        EXPECT_EQ(junit_report(findings).find("a large message (160 KiB or more) from h2 to h3 did not get through") !=
                      std::string::npos,
                  lost_here)
            << test.name;
        // Each host's median rate is a gauge, in bytes a second.
        const std::string rate = "exchanges_check_host_large_message_bytes_per_second{host=\"h4\"} " +
                                 std::to_string(test.median_mbps.count(4) ? 10'000'000 : 1'000'000'000) + "\n";
        EXPECT_NE(prometheus_metrics(findings, 0).find(rate), std::string::npos) << test.name;
        const std::string pair_failed = "exchanges_check_host_pair_failed{host_a=\"h2\",host_b=\"h3\"} 1";
        EXPECT_EQ(prometheus_metrics(findings, 0).find(pair_failed) != std::string::npos, lost_here)
            << test.name;
    }
}

// A node's rates are numbers it could say, each followed by the rest of its line: "nan"
// or "inf" in a line is no rate, nor is a number where the line was cut short (a node
// killed as it wrote, or a launcher's piece that never went on); they break neither the
// cluster's median nor any host's.
TEST(PairsRound, RatesThatAreNoNumbersAreNone)
{
    const std::vector<std::string> said_by = {
        "large: received 6/6 min 1000 median 1000 max 1000 MB/s",
        "large: received 6/6 min nan median nan max inf MB/s",
        "large: received 6/6 min -inf median -5 max inf MB/s",
        "large: received 6/6 min 1000 median 3",
        "large: received 6/6 min 1000 median 3[2] Node 2: done",
        "large: received 6/6 min 1000 median 1000 max 1000 MB/s",
        "large: received 6/6 min 2 median 1000 max 1000 MB/",
    };
    Job job = tries_job(static_cast<int>(said_by.size()), 1, [](int, int, int) { return 300.0; });
    for (auto& [rank, lines] : job.out) {
        tell_large(rank, {said_by[static_cast<std::size_t>(rank)]}, &lines);
    }
    const Findings findings = round_findings(job);
    EXPECT_EQ(findings.round.large.cluster_mbps, 1000);
    EXPECT_TRUE(findings.round.slow.empty());
    EXPECT_NE(text_report(findings).find("large messages 1000 MB/s (median)"), std::string::npos);
}

struct LargeMapCase {
    const char* name;
    std::function<double(int, int, int)> fate;  // of the small pings
    std::map<int, std::vector<std::string>> lines;  // by rank, in place of every message come
    std::map<std::pair<std::string, std::string>, std::string> cells;  // drawn, other than "came at 1000 MB/s"
};

// The map's second panel shows each large message as the round told it: lost,
// too soon to call lost, or at its own rate where slow, the rest at their taking host's
// median; none from a host the taking host stopped before, and a sender it never asked
// (its pings there went unanswered) as such, never as come.
TEST(PairsRound, TheMapShowsTheLargeMessagesAsTheyWereTold)
{
    const auto fast = [](int, int, int) { return 300.0; };
    const std::string all_came = "large: received 3/3 min 1000 median 1000 max 1000 MB/s";
    const std::vector<LargeMapCase> cases = {
        {"every message came", fast, {}, {}},
        {"one lost, one slow, one too soon", fast,
         {{2, {"large step 1: node 1 sent nothing within 1000 ms", "large: received 2/3 min 1000 median 1000 max 1000 MB/s"}},
          {3, {"large step 1: node 2 sent 1048576 bytes in 104858 us", "large: received 3/3 min 10 median 1000 max 1000 MB/s"}},
          {0, {"large step 1: node 3 sent nothing in 1800 ms, against 1500 ms at this host's slowest rate: too soon to "
               "call it lost",
               "large: received 2/2 min 1000 median 1000 max 1000 MB/s"}}},
         {{{"h1", "h2"}, "large-lost: lost"},
          {{"h2", "h3"}, "large-came: 10 MB/s"},
          {{"h3", "h0"}, "large-unsettled: too soon to call lost"}}},
        {"stopped after its first", fast,
         {{0, {"large: received 1/1 min 1000 median 1000 max 1000 MB/s",
               "large: stopped at step 2 of 3: at 0.2 MB/s the next would not come in the round's time"}}},
         {{{"h2", "h0"}, ""}, {{"h1", "h0"}, ""}}},
        {"not asked where its pings went unanswered",
         [fast](int one, int a, int b) { return a == 1 && b == 2 ? kLost : fast(one, a, b); },
         {{1, {"large: received 2/2 min 1000 median 1000 max 1000 MB/s"}}},
         {{{"h2", "h1"}, "large-not-asked: not asked for"}}},
    };
    const std::regex cell("<rect class=\"(large-[a-z-]+)\" data-from=\"([^\"]+)\" data-to=\"([^\"]+)\"[^>]*>"
                          "<title>[^<]*: ([^<]*)</title>");
    for (const LargeMapCase& test : cases) {
        Job job = tries_job(4, 1, test.fate);
        for (auto& [rank, lines] : job.out) {
            const auto told = test.lines.find(rank);
            tell_large(rank, told == test.lines.end() ? std::vector<std::string>{all_came} : told->second, &lines);
        }
        std::map<std::pair<std::string, std::string>, std::string> expected;
        for (int from = 0; from < 4; ++from) {
            for (int to = 0; to < 4; ++to) {
                if (from != to) {
                    expected[{"h" + std::to_string(from), "h" + std::to_string(to)}] = "large-came: 1000 MB/s";
                }
            }
        }
        for (const auto& [ends, drawn] : test.cells) {
            if (drawn.empty()) {
                expected.erase(ends);
            } else {
                expected[ends] = drawn;
            }
        }
        const std::string svg = host_pair_map(round_findings(job));
        std::map<std::pair<std::string, std::string>, std::string> drawn;
        for (auto at = std::sregex_iterator(svg.begin(), svg.end(), cell); at != std::sregex_iterator(); ++at) {
            drawn[{(*at)[2], (*at)[3]}] = (*at)[1].str() + ": " + (*at)[4].str();
        }
        EXPECT_EQ(drawn, expected) << test.name;
    }
}

// A round whose nodes ended it themselves says why in their own words, which the
// report quotes: where every message came, if late, that is all it has to say.
TEST(PairsRound, TheNodesOwnWordsTellWhyTheyEndedIt)
{
    const auto quiet = [](int) { return 150.0; };
    const std::string too_long = "done; " + std::string(300, 'x') + ": ending the job";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"done; not every node's count came in time: ending the job"}, "not every node's count came in time"},
        {{"done; 2 exchanges failed: ending the job", "done; 3 exchanges failed: ending the job"},
         "2 exchanges failed"},
        {{too_long}, ""},
        {{"done"}, ""}};
    for (const auto& [last_lines, words] : cases) {
        Job job = round_job(3, [](int, int) { return 300.0; }, quiet);
        job.status = 3;
        for (std::size_t rank = 0; rank < last_lines.size(); ++rank) {
            job.out[static_cast<int>(rank)].back() = "Node " + std::to_string(rank) + ": " + last_lines[rank];
        }
        EXPECT_EQ(pairs::read_round(job, pairs::place(job), 1).ended_itself, words) << last_lines.front();
    }
}

}  // namespace

// Where a job is torn down before some nodes' lines come (MPICH's UCX failing a
// connection aborts it), those that came still tell the job's size: the placement is
// known to be incomplete, not taken for a smaller job. Hosts keep apart by their keys,
// with or without the size.
TEST(PairsPlacement, TheNodesTellTheJobsSize)
{
    struct Case {
        const char* name;
        std::vector<std::string> lines;  // by rank
        int world;
        std::size_t hosts;
    };
    for (const Case& test : {Case{"two of six came", {"host g1 00a1 of 6", "host g1 00a1 of 6"}, 6, 1},
                             Case{"an older node, without the size", {"host g1 00a1", "host g2 00b2"}, 0, 2},
                             Case{"two hosts of one name", {"host n 00a1 of 2", "host n 00b2 of 2"}, 2, 2}}) {
        Job job;
        for (std::size_t rank = 0; rank < test.lines.size(); ++rank) {
            job.out[static_cast<int>(rank)] = {"Node " + std::to_string(rank) + ": " + test.lines[rank]};
        }
        const pairs::Placement placement = pairs::place(job);
        EXPECT_EQ(placement.world, test.world) << test.name;
        EXPECT_EQ(placement.hosts.size(), test.hosts) << test.name;
        EXPECT_EQ(placement.complete(test.world), test.world == 2) << test.name;
    }
}

// The master's word on the job's size holds, wherever among its lines it says it, over
// a size more lines tell: a rank past it is no node of this job.
// A host that runs more ranks than the launcher counted on any one node of it is
// listed more than once in the launch; a host whose ranks do not all tell, or that
// runs what the launcher counted, is not.
TEST(PairsPlacement, AHostListedTwiceIsToldByTheLaunchersCount)
{
    struct Case {
        const char* name;
        std::vector<std::string> lines;  // by rank
        std::map<int, std::pair<int, int>> listed_again;
    };
    for (const Case& c : {
             Case{"listed twice", {"host a 0a of 4 local 2", "host a 0a of 4 local 2", "host a 0a of 4 local 2",
                                   "host a 0a of 4 local 2"}, {{0, {4, 2}}}},
             Case{"listed once", {"host a 0a of 4 local 2", "host a 0a of 4 local 2", "host b 0b of 4 local 2",
                                  "host b 0b of 4 local 2"}, {}},
             Case{"not told by all", {"host a 0a of 2 local 1", "host a 0a of 2"}, {}},
             Case{"no size told", {"host a 0a local 1", "host a 0a local 1", "host b 0b local 1"}, {{0, {2, 1}}}},
             Case{"not a count", {"host a 0a of 2 local x", "host a 0a of 2 local -1"}, {}},
         }) {
        Job job;
        for (std::size_t rank = 0; rank < c.lines.size(); ++rank) {
            job.out[static_cast<int>(rank)] = {c.lines[rank]};
        }
        const pairs::Placement placement = pairs::place(job);
        EXPECT_EQ(placement.listed_again, c.listed_again) << c.name;
        EXPECT_EQ(placement.label.at(0), "a") << c.name;
    }
}

TEST(PairsPlacement, TheMastersSizeHoldsWhereverItSaysIt)
{
    Job job;
    job.out[0] = {"Node 0: a line before", "Node 0: host a 00a1 of 3"};
    for (int rank = 1; rank <= 3; ++rank) {
        job.out[rank] = {"Node " + std::to_string(rank) + ": host a 00a1 of 4"};
    }
    const pairs::Placement placement = pairs::place(job);
    EXPECT_EQ(placement.world, 3);
    EXPECT_EQ(placement.label.size(), 3u);
    EXPECT_TRUE(placement.complete(3));
}

// The kept directions are found however they went in: all at once, one by one past the
// end or in between, with hosts that have no row, and keys below any host.
TEST(PairsRound, KeptDirectionsAreFoundHoweverTheyWentIn)
{
    using Key = std::pair<int, int>;
    struct Case {
        const char* name;
        std::vector<Key> keys;
        bool at_once;
    };
    const std::vector<Case> cases = {
        {"at once, rows with gaps", {{0, 1}, {0, 3}, {2, 0}, {2, 2}, {5, 1}}, true},
        {"one by one, in order", {{0, 1}, {0, 3}, {2, 0}, {2, 2}, {5, 1}}, false},
        {"one by one, backwards", {{5, 1}, {2, 2}, {2, 0}, {0, 3}, {0, 1}}, false},
        {"one by one, between", {{2, 2}, {0, 1}, {5, 1}, {2, 0}, {0, 3}, {4, 4}}, false},
        {"a key below any host", {{1, 1}, {-1, 2}, {3, 0}}, false},
        {"none", {}, true},
        {"opposites at once", {{0, 1}, {0, 3}, {1, 0}, {2, 2}, {3, 0}}, true},
        {"opposites one by one", {{3, 0}, {0, 1}, {2, 2}, {1, 0}, {0, 3}, {1, 2}}, false},
        {"an opposite added after its own", {{0, 2}, {1, 1}, {2, 0}}, false},
    };
    for (const Case& c : cases) {
        pairs::Directions directions;
        std::map<Key, int> expected;
        if (c.at_once) {
            std::vector<pairs::Directions::value_type> sorted;
            for (const Key& key : c.keys) {
                sorted.emplace_back(key, pairs::Direction{});
                sorted.back().second.expected = key.first * 10 + key.second;
            }
            directions.assign(std::move(sorted));
        } else {
            for (const Key& key : c.keys) {
                directions[key].expected = key.first * 10 + key.second;
            }
        }
        for (const Key& key : c.keys) {
            expected[key] = key.first * 10 + key.second;
        }
        ASSERT_EQ(directions.size(), expected.size()) << c.name;
        EXPECT_TRUE(std::equal(directions.begin(), directions.end(), expected.begin(), expected.end(),
                               [](const auto& kept, const auto& wanted) {
                                   return kept.first == wanted.first && kept.second.expected == wanted.second;
                               }))
            << c.name << ": not in order";
        for (int from = -2; from <= 7; ++from) {
            for (int to = -1; to <= 6; ++to) {
                const Key key(from, to);
                const auto kept = directions.find(key);
                const auto wanted = expected.find(key);
                ASSERT_EQ(kept != directions.end(), wanted != expected.end()) << c.name << " " << from << "," << to;
                if (kept != directions.end()) {
                    EXPECT_EQ(kept->second.expected, wanted->second) << c.name << " " << from << "," << to;
                }
                const auto after = directions.lower_bound(key);
                const auto wanted_after = expected.lower_bound(key);
                ASSERT_EQ(after == directions.end(), wanted_after == expected.end()) << c.name << " " << from << "," << to;
                if (after != directions.end()) {
                    EXPECT_EQ(after->first, wanted_after->first) << c.name << " " << from << "," << to;
                }
            }
        }
        const pairs::Directions& kept = directions;
        for (auto one = kept.begin(); one != kept.end(); ++one) {
            const Key opposite(one->first.second, one->first.first);
            EXPECT_EQ(kept.reverse(one), kept.find(opposite)) << c.name << " " << one->first.first << "," << one->first.second;
        }
    }
}

// A node's words count only under its own name, written as it writes it: a line that
// names another node, or this one in another form, is no ping of this node's.
TEST(PairsRound, ANodesWordsAreOnlyThoseUnderItsOwnName)
{
    constexpr int kHosts = 12, kPinger = 10;
    const RoundPlan plan = one_node_a_host(kHosts);
    int step = 0;
    while (step < plan.steps() && plan.ping_of(kPinger, step) < 0) {
        ++step;
    }
    ASSERT_LT(step, plan.steps());
    const int peer = plan.ping_of(kPinger, step);
    const std::string lost = "try 0 step " + std::to_string(step) + ": node " + std::to_string(peer) +
                             " did not answer within 1000 ms";
    struct Case {
        const char* name;
        std::string named;  // what comes before the ping's words
        bool counted;
    };
    const std::vector<Case> cases = {
        {"its own name", "Node 10: ", true},
        {"a leading zero", "Node 010: ", false},
        {"another node", "Node 1: ", false},
        {"its name cut short", "Node 1", false},
        {"a longer number", "Node 100: ", false},
        {"a sign", "Node +10: ", false},
        {"no blank after the colon", "Node 10:", false},
        {"a blank before the colon", "Node 10 : ", false},
        {"in lower case", "node 10: ", false},
        {"no name", "", false},
    };
    for (const Case& c : cases) {
        Job job = placed_job(kHosts);
        job.out[kPinger].push_back(c.named + lost);
        for (int rank = 0; rank < kHosts; ++rank) {
            say_line(&job, rank, "summary: answered 1/1 heard 1/1 min 250 median 250 p99 250 max 250 pause 150 us");
            say_line(&job, rank, "done");
        }
        const pairs::Round round = pairs::read_round(job, pairs::place(job), 1);
        // Its ping reached its peer, who told nothing of it: the answer was what failed.
        EXPECT_EQ(round.way(kPinger, peer).failed + round.way(peer, kPinger).failed, c.counted ? 1 : 0) << c.name;
    }
}
