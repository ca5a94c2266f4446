// SPDX-License-Identifier: BSD-3-Clause
// What the outputs say: of hosts every node of which failed in the text report (the host
// itself is told to be looked at only where nothing else the run found explains it),
// the JUnit suite's lines, the hosts to drain, and the JSON report's host pairs.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "findings/findings.hpp"
#include "render/outputs.hpp"

namespace {

// How many times `words` stand in `text`.
std::size_t times_in(const std::string& text, const std::string& words)
{
    std::size_t times = 0;
    for (std::size_t at = text.find(words); at != std::string::npos; at = text.find(words, at + 1)) {
        ++times;
    }
    return times;
}

}  // namespace

namespace {

struct Case {
    const char* name;
    std::vector<int> failed_ranks;    // of six, two on each of a, b and c
    bool round_ran;
    std::vector<std::string> faults;  // the pairs round's
    std::vector<int> round_blamed;    // host indexes
    std::string says;                 // the line about the failed hosts, "" for none
};

void PrintTo(const Case& one, std::ostream* out)
{
    *out << one.name;
}

class FailedHosts : public testing::TestWithParam<Case> {};

TEST_P(FailedHosts, AreBlamedOnlyWhereNothingElseExplainsThem)
{
    const Case& c = GetParam();
    Findings findings;
    findings.ranks = 6;
    findings.hosts = {{0, "a"}, {1, "a"}, {2, "b"}, {3, "b"}, {4, "c"}, {5, "c"}};
    findings.round_hosts = {"a", "b", "c"};
    findings.round_ran = c.round_ran;
    findings.round.ran = c.round_ran;
    findings.round.hosts = 3;
    findings.round.faults = c.faults;
    findings.round.passed = c.round_ran && c.faults.empty();
    for (const int host : c.round_blamed) {
        findings.round.blamed[host] = "its fault";
    }
    narration::Verdict verdict;
    verdict.program = "drevanth";
    verdict.nodes = 6;
    for (const int rank : c.failed_ranks) {
        verdict.troubles.push_back({rank, "no broadcast received"});
    }
    const std::string text = verdict_text(findings, verdict);
    const std::size_t at = text.find("  every rank on");
    const std::string said = at == std::string::npos ? "" : text.substr(at + 2, text.find('\n', at) - at - 2);
    EXPECT_EQ(said, c.says) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Reports, FailedHosts,
    testing::Values(
        Case{"no_host_whole", {1, 4}, true, {}, {}, ""},
        Case{"round_not_run", {4, 5}, false, {}, {},
             "every rank on c failed, while those on a and b did not: look at c itself (down, or cut off)"},
        Case{"round_passed", {4, 5}, true, {}, {},
             "every rank on c failed, while those on a and b did not: look at c itself (down, or cut off); "
             "every path to it worked in the pairs round"},
        // c's nodes only waited on a broadcast that could not cross from a to b.
        Case{"fault_elsewhere", {2, 3, 4, 5}, true, {"the path between a and b: no message crossed it, either way"}, {},
             "every rank on b and c failed, waiting on messages that could not cross where the pairs round found a "
             "fault (the path between a and b: no message crossed it, either way)"},
        Case{"host_at_fault", {4, 5}, true, {"c is unreachable from the other hosts (its own messages reach them)"},
             {2}, "every rank on c failed, as the pairs round found c at fault (above)"},
        Case{"two_hosts_no_round", {2, 3, 4, 5}, false, {}, {},
             "every rank on b and c failed, while those on a did not: look at them (down, or cut off)"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A suite's output keeps its line ends as line ends, and a line's own control
// characters are still shown as such.
TEST(JunitReport, KeepsTheSuitesLinesApart)
{
    Findings findings;
    findings.ranks = 4;
    findings.hosts = {{0, "a"}, {1, "b"}, {2, "c"}, {3, "d"}};
    findings.round_hosts = {"a", "b", "c", "d"};
    findings.round_ran = true;
    findings.round.ran = true;
    findings.round.hosts = 4;
    findings.round.faults = {"the path between a and b: no message crossed it, either way",
                             "c is slow\x1b[31m"};
    const std::string xml = junit_report(findings);
    EXPECT_NE(xml.find("<system-out>the path between a and b: no message crossed it, either way\nc is slow\\x1b[31m\n"
                       "</system-out>"),
              std::string::npos)
        << xml;
}

}  // namespace

namespace {

// Past a hundred-odd hosts, the pairs that worked are folded, a JUnit case a host and
// no gauge each, while every pair that failed or was not tried is still told alone.
struct FoldCase {
    const char* name;
    int hosts;
    std::size_t cases;   // of the pairs round's suite
    std::size_t series;  // exchanges_check_host_pair_failed lines
};

void PrintTo(const FoldCase& one, std::ostream* out)
{
    *out << one.name;
}

class PairsAtScale : public testing::TestWithParam<FoldCase> {};

TEST_P(PairsAtScale, TellThePairsWithSomethingToTellOneByOne)
{
    const FoldCase& c = GetParam();
    Findings findings;
    for (int host = 0; host < c.hosts; ++host) {
        findings.round_hosts.push_back("h" + std::to_string(host));
    }
    findings.round_ran = true;
    findings.round.ran = true;
    findings.round.hosts = c.hosts;
    for (int from = 0; from < c.hosts; ++from) {
        for (int to = 0; to < c.hosts; ++to) {
            if (from != to) {
                pairs::Direction& way = findings.round.directions[{from, to}];
                way.expected = 1;
                way.worked = 1;
            }
        }
    }
    findings.round.directions[{0, 2}].worked = 0;  // lost one way
    findings.round.directions[{0, 2}].failed = 1;
    findings.round.directions[{1, 3}].worked = 0;  // no word of it either way
    findings.round.directions[{3, 1}].worked = 0;
    const std::string xml = junit_report(findings);
    const std::size_t suite = xml.find("<testsuite name=\"pairs round\"");
    ASSERT_NE(suite, std::string::npos) << xml;
    const std::string head = xml.substr(suite, xml.find('>', suite) - suite);
    EXPECT_NE(head.find(text::format(" tests=\"%zu\" failures=\"1\" errors=\"0\" skipped=\"1\"", c.cases)),
              std::string::npos)
        << head;
    EXPECT_NE(xml.find("name=\"h0 and h2\" time="), std::string::npos);
    EXPECT_NE(xml.find("name=\"h1 and h3\" time="), std::string::npos);
    const std::string metrics = prometheus_metrics(findings, 0);
    EXPECT_EQ(times_in(metrics, "\nexchanges_check_host_pair_failed{"), c.series);
    EXPECT_NE(metrics.find("exchanges_check_host_pair_failed{host_a=\"h0\",host_b=\"h2\"} 1\n"), std::string::npos);
}

// 4 hosts: 6 pairs, each a case, and a gauge for each of the 5 tried. 130 hosts: the 2
// told alone, and a case for each host but the last, which has no host after it.
INSTANTIATE_TEST_SUITE_P(Reports, PairsAtScale,
                         testing::Values(FoldCase{"few_hosts", 4, 6, 5}, FoldCase{"many_hosts", 130, 2 + 129, 1}),
                         [](const testing::TestParamInfo<FoldCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The hosts to drain, from every stage that can blame one: the round's, and below MPI
// the probe's, each host once with the first reason found; and the metrics tell the
// probe as a job of its own where it ran.
struct DrainCase {
    const char* name;
    std::map<int, std::string> round_blamed;
    std::map<int, std::string> probe_blamed;
    std::vector<std::pair<std::string, std::string>> drained;  // host, reason
};

void PrintTo(const DrainCase& one, std::ostream* out)
{
    *out << one.name;
}

class Drains : public testing::TestWithParam<DrainCase> {};

TEST_P(Drains, NameEachBlamedHostOnce)
{
    const DrainCase& c = GetParam();
    Findings findings;
    findings.ranks = 3;
    findings.hosts = {{0, "a"}, {1, "b"}, {2, "c"}};
    findings.round_hosts = {"a", "b", "c"};
    findings.round.hosts = 3;
    findings.round.blamed = c.round_blamed;
    findings.probed = !c.probe_blamed.empty();
    findings.probe_run.ran = findings.probed;
    findings.probe_run.seconds = 2.5;
    findings.probe.blamed = c.probe_blamed;
    SlurmView slurm;
    slurm.asked = true;
    slurm.nodes = {{"a", "a", "idle", ""}, {"b", "b", "idle", ""}, {"c", "c", "idle", ""}};
    DrainRules every_host;
    every_host.most_share = 1;
    findings.drain_plan = plan_drains(findings, {"a", "b", "c"}, slurm, {}, every_host);
    std::vector<std::pair<std::string, std::string>> drained;
    for (const Drain& drain : drains(findings)) {
        drained.emplace_back(drain.host, drain.reason);
    }
    EXPECT_EQ(drained, c.drained);
    const std::string metrics = prometheus_metrics(findings, 0);
    for (const auto& [host, reason] : c.drained) {
        EXPECT_NE(metrics.find("exchanges_check_host_blamed{host=\"" + host + "\"} 1\n"), std::string::npos) << metrics;
    }
    EXPECT_EQ(metrics.find("exchanges_check_program_passed{program=\"probe\"} 0\n") != std::string::npos,
              findings.probed)
        << metrics;
}

INSTANTIATE_TEST_SUITE_P(
    Reports, Drains,
    testing::Values(
        DrainCase{"round_only", {{1, "b is unreachable"}}, {}, {{"b", "exchanges-check: b is unreachable"}}},
        DrainCase{"below_mpi",
                  {},
                  {{2, "every path to and from c carries small messages but not large ones"}},
                  {{"c", "exchanges-check: below MPI, over TCP: every path to and from c carries small messages but "
                         "not large ones"}}},
        DrainCase{"both_once", {{1, "b is unreachable"}}, {{1, "b is unreachable"}, {2, "c too"}},
                  {{"b", "exchanges-check: b is unreachable"}, {"c", "exchanges-check: below MPI, over TCP: c too"}}},
        DrainCase{"past_the_hosts", {}, {{7, "no such host"}}, {}}),
    [](const testing::TestParamInfo<DrainCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The JSON report's host pairs, written as text of their own, read back as JSON and
// written again as the report is: the same text to the byte, whatever the hosts are
// called; and with what the round found in them.
struct JsonCase {
    const char* name;
    std::vector<std::string> hosts;
    bool round;
};

void PrintTo(const JsonCase& one, std::ostream* out)
{
    *out << one.name;
}

class JsonPairs : public testing::TestWithParam<JsonCase> {};

TEST_P(JsonPairs, ReadBackAsTheReportWritesThem)
{
    const JsonCase& c = GetParam();
    Findings findings;
    findings.round_hosts = c.hosts;
    findings.round_ran = c.round;
    findings.round.ran = c.round;
    findings.round.hosts = static_cast<int>(c.hosts.size());
    const int hosts = c.round ? static_cast<int>(c.hosts.size()) : 0;
    for (int from = 0; from < hosts; ++from) {
        for (int to = 0; to < hosts; ++to) {
            pairs::Direction& way = findings.round.directions[{from, to}];
            way.expected = 2;
            way.worked = from == 1 && to == 2 ? 0 : 2;
            way.failed = 2 - way.worked;
            if (way.worked > 0 && from != to) {
                way.to_add().round_trips_ms = {0.25 * (from + 1), 0.5};
            }
        }
    }
    // The round's faults are written apart too, each with its code or "other".
    // Those with nothing to escape go as they are, the rest as the library writes them.
    findings.round.faults = {"the \"first\" fault", std::string("the second,\x01 \xff one"),
                             "a plain one, ~ and all", "a back\\slash and a \x7f", "caf\xc3\xa9"};
    findings.round.fault_codes = {"path_dead"};
    const std::string report = json_report(findings);
    const nlohmann::ordered_json read = nlohmann::ordered_json::parse(report);
    EXPECT_EQ(read.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n", report);
    const nlohmann::ordered_json& faults = read["pairs_round"]["faults"];
    ASSERT_EQ(faults.size(), 5u);
    EXPECT_EQ(faults[0]["code"], "path_dead");
    EXPECT_EQ(faults[0]["message"], "the \"first\" fault");
    EXPECT_EQ(faults[1]["code"], "other");
    EXPECT_EQ(faults[1]["message"], "the second,\x01 \xef\xbf\xbd one");
    EXPECT_EQ(faults[3]["message"], "a back\\slash and a \x7f");
    const nlohmann::ordered_json& pairs = read["host_pairs"];
    ASSERT_TRUE(pairs.is_array());
    EXPECT_EQ(pairs.size(), static_cast<std::size_t>(hosts * (hosts + 1) / 2));
    // Each host's name as JSON keeps it: invalid bytes replaced, the rest as they are.
    const auto kept = [&](int host) {
        return nlohmann::ordered_json::parse(
                   nlohmann::ordered_json(c.hosts[static_cast<std::size_t>(host)])
                       .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
            .get<std::string>();
    };
    int ways = 0;
    for (const auto& pair : pairs) {
        for (const auto& way : pair["directions"]) {
            ++ways;
            const bool cut = way["from"] == kept(1) && way["to"] == kept(2);
            EXPECT_EQ(way["failed"].get<int>(), cut ? 2 : 0) << way.dump();
            if (!cut && way["from"] != way["to"]) {
                EXPECT_TRUE(way["round_trip_seconds"].is_number()) << way.dump();
            }
        }
    }
    EXPECT_EQ(ways, hosts * hosts);
    if (hosts > 1) {
        EXPECT_EQ(pairs[0]["directions"].size(), 1u) << "a host with itself";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reports, JsonPairs,
    testing::Values(JsonCase{"no_round", {"a", "b"}, false}, JsonCase{"plain_names", {"a", "b", "c"}, true},
                    JsonCase{"names_to_escape", {"a\"q", "b\\x", "c\tz", "d\xff", "\xc3\xa9"}, true}),
    [](const testing::TestParamInfo<JsonCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The text report, and the JUnit report's words, tell every host's fault, and of the
// paths' only the first, with how many more: at thousands of hosts with many paths cut,
// they are a million lines. The probe's below MPI likewise, where MPI did not start.
TEST(TextReport, TellsEveryHostsFaultAndTheFirstPaths)
{
    struct Case {
        const char* name;
        bool below_mpi;         // the probe's faults, not the round's
        int paths;
        bool host_after;        // a host's fault told after the paths'
        std::size_t told;       // path lines in the report
        std::string more;       // the line that counts the rest, if any
    };
    const std::vector<Case> cases = {
        {"few", false, 3, true, 3, ""},
        {"as many as are told", false, 24, false, 24, ""},
        {"many", false, 30, true, 24, "  and 6 more paths like these: every one is in the JSON report (--json) and the map (--map)\n"},
        {"few below MPI", true, 3, true, 3, ""},
        {"many below MPI", true, 30, true, 24, "  and 6 more paths like these: every one is in the JSON report (--json)\n"},
    };
    for (const Case& c : cases) {
        Findings findings;
        findings.round_ran = true;
        findings.round.ran = true;
        findings.round.hosts = 64;
        for (int host = 0; host < 64; ++host) {
            findings.round_hosts.push_back("h" + std::to_string(host));
        }
        std::vector<std::string>* faults = &findings.round.faults;
        std::vector<std::string>* codes = &findings.round.fault_codes;
        if (c.below_mpi) {
            findings.round_problem = "the pairs round did not start on every rank (0 of 64, status 1)";
            findings.probed = true;
            findings.probe.covered = "below MPI, over TCP, in 2.0 s: 64 of 64 hosts reached the check";
            faults = &findings.probe.faults;
            codes = &findings.probe.codes;
        }
        for (int path = 0; path < c.paths; ++path) {
            faults->push_back("the path between h0 and h" + std::to_string(path + 1) +
                              ": no message crossed it, either way");
            codes->push_back("path_dead");
        }
        if (c.host_after) {
            faults->push_back("every failure above involves h0: look at it first");
            codes->push_back("host_common");
        }
        const std::string report = text_report(findings);
        EXPECT_EQ(times_in(report, "  the path between "), c.told) << c.name << "\n" << report;
        EXPECT_EQ(report.find("involves h0") != std::string::npos, c.host_after) << c.name << "\n" << report;
        EXPECT_EQ(report.find(" more paths like these") != std::string::npos, !c.more.empty()) << c.name << "\n" << report;
        if (!c.more.empty()) {
            EXPECT_NE(report.find(c.more), std::string::npos) << c.name << "\n" << report;
        }
        // The JUnit report's own words likewise: each failed path has its case there;
        // below MPI, the round's case tells them too, in its message and in its text.
        const std::string xml = junit_report(findings);
        EXPECT_EQ(times_in(xml, "the path between "), (c.below_mpi ? 3 : 1) * c.told) << c.name << "\n" << xml;
        EXPECT_EQ(xml.find(" more paths like these") != std::string::npos, !c.more.empty()) << c.name << "\n" << xml;
    }
}

}  // namespace

namespace {

// A file written piece by piece stands whole, or, where its writer threw part way, empty:
// never half of it, and never an earlier run's words.
TEST(WriteAtomically, LeavesTheFileWholeOrEmpty)
{
    char folder[] = "/tmp/write-atomically-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/out.xml";
    const auto read = [&] {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    struct Case {
        const char* name;
        bool throws;
        std::string left;
    };
    for (const Case& c : {Case{"whole", false, "first second"}, Case{"thrown part way", true, ""}}) {
        std::string why;
        ASSERT_TRUE(write_atomically(path, std::string("an earlier run's words"), &why)) << why;
        bool thrown = false;
        try {
            write_atomically(
                path,
                [&](const Sink& out) {
                    out("first ");
                    if (c.throws) {
                        throw std::runtime_error("out of memory");
                    }
                    out("second");
                },
                &why);
        } catch (const std::runtime_error&) {
            thrown = true;
        }
        EXPECT_EQ(thrown, c.throws) << c.name;
        EXPECT_EQ(read(), c.left) << c.name;
    }
    std::string why;
    EXPECT_FALSE(write_atomically(std::string(folder) + "/no/such/folder/out.xml", std::string("words"), &why));
    EXPECT_NE(why.find("cannot write beside"), std::string::npos) << why;
    std::remove(path.c_str());
    rmdir(folder);
}

}  // namespace

namespace {

// The metrics carry every verdict: a blamed host that never ran a rank, a path only
// the probe below MPI found failing (and its JUnit case fails, not skipped), and what
// the run said of the cluster, apart from its exit status, with the last success
// carried on from the file a run that did not pass replaces.
struct MetricsCase {
    const char* name;
    bool interrupted;
    bool busy;
    double last_success;             // the earlier file's, -1 for none
    std::vector<std::string> says;   // samples that must be there
    std::vector<std::string> never;  // samples that must not
};

void PrintTo(const MetricsCase& one, std::ostream* out)
{
    *out << one.name;
}

class MetricsOfVerdicts : public testing::TestWithParam<MetricsCase> {};

TEST_P(MetricsOfVerdicts, CarryEveryVerdict)
{
    const MetricsCase& c = GetParam();
    Findings findings;
    findings.ranks = 2;
    findings.hosts = {{0, "n1"}, {1, "n3"}};
    findings.round_hosts = {"n1", "n3"};
    findings.round.hosts = 2;
    findings.round_ran = true;
    findings.round_problem = "the pairs round did not start on every rank";
    findings.not_launched = {{"n2", "Communication connection failure"}};
    findings.probed = true;
    findings.probe_run.ran = true;
    findings.probe.failed_pairs[{0, 1}] = "no TCP connection crossed from n1 to n3";
    findings.interrupted_by = c.interrupted ? 15 : 0;
    findings.cluster_busy = c.busy;
    const std::string metrics = prometheus_metrics(findings, 7200, c.last_success);
    for (const std::string& sample : c.says) {
        EXPECT_NE(metrics.find("\n" + sample + "\n"), std::string::npos) << sample << " in\n" << metrics;
    }
    for (const std::string& sample : c.never) {
        EXPECT_EQ(metrics.find("\n" + sample), std::string::npos) << sample << " in\n" << metrics;
    }
    EXPECT_EQ(last_success_from(metrics), c.last_success);
    std::string junit;
    junit_report(findings, [&junit](std::string_view piece) { junit.append(piece); });
    EXPECT_NE(junit.find("<failure message=\"below MPI, over TCP: no TCP connection crossed from n1 to n3\""),
              std::string::npos)
        << junit;
}

INSTANTIATE_TEST_SUITE_P(
    Reports, MetricsOfVerdicts,
    testing::Values(
        MetricsCase{"failed_cluster",
                    false,
                    false,
                    3600,
                    {"exchanges_check_host_blamed{host=\"n2\"} 1", "exchanges_check_host_blamed{host=\"n1\"} 0",
                     "exchanges_check_host_pair_failed{host_a=\"n1\",host_b=\"n3\"} 1",
                     "exchanges_check_outcome{outcome=\"failed\"} 1",
                     "exchanges_check_outcome{outcome=\"could_not_judge\"} 0",
                     "exchanges_check_last_success_timestamp_seconds 3600.000"},
                    {"exchanges_check_host_network_change"}},
        MetricsCase{"every_node_busy",
                    false,
                    true,
                    -1,
                    {"exchanges_check_outcome{outcome=\"could_not_judge\"} 1",
                     "exchanges_check_outcome{outcome=\"failed\"} 0"},
                    {"exchanges_check_last_success_timestamp_seconds"}},
        MetricsCase{"interrupted",
                    true,
                    false,
                    3600,
                    {"exchanges_check_outcome{outcome=\"could_not_judge\"} 1",
                     "exchanges_check_last_success_timestamp_seconds 3600.000"},
                    {}}),
    [](const testing::TestParamInfo<MetricsCase>& info) { return std::string(info.param.name); });

TEST(Metrics, ALastSuccessIsReadOnlyFromItsOwnSample)
{
    EXPECT_EQ(last_success_from("exchanges_check_last_success_timestamp_seconds 12.500\n"), 12.5);
    EXPECT_EQ(last_success_from("# HELP x\nexchanges_check_last_success_timestamp_seconds 99\n"), 99);
    EXPECT_EQ(last_success_from("exchanges_check_last_success_timestamp_seconds_other 5\n"), -1);
    EXPECT_EQ(last_success_from("xexchanges_check_last_success_timestamp_seconds 5\n"), -1);
    EXPECT_EQ(last_success_from("exchanges_check_last_success_timestamp_seconds 5x\n"), -1);
    EXPECT_EQ(last_success_from(""), -1);
}

}  // namespace
