// SPDX-License-Identifier: BSD-3-Clause
// The findings as JUnit XML, in the shape Jenkins and GitLab read: <testsuites>, a
// <testsuite> per program and one for the pairs round, a <testcase> per node or pair of
// hosts (past a hundred-odd hosts, per pair with something to tell and per host for the
// rest), and <failure> or <skipped> with its reason in words.

#include <algorithm>
#include <ctime>
#include <map>

#include "render/outputs.hpp"
#include "text.hpp"

namespace {

using narration::format;

std::string escaped(const std::string& raw)
{
    return text::xml_text(raw);
}

struct Case {
    std::string name;
    std::string failure;  // empty when it passed
    std::string skipped;  // why it was not tried, empty when it was
    std::string error = {};  // why it could not be judged at all, empty when it could
};

struct Suite {
    std::string name;
    std::string id;  // the cases' class name, after exchanges-check.
    double seconds = 0;
    std::vector<Case> cases;
    std::string out;  // what the suite says beyond its cases
    // The round's kept pairs that did not pass, past kPairsOneByOneUpTo hosts: counted
    // here, made as they are written, before `cases`.
    bool kept_pairs = false;
    std::size_t kept_cases = 0;
    int kept_failures = 0, kept_skipped = 0;
    std::size_t tests() const { return cases.size() + kept_cases; }
    int failures() const;
    int errors() const;
    int skipped() const;
};

int Suite::failures() const
{
    int count = kept_failures;
    for (const Case& test : cases) {
        count += test.failure.empty() ? 0 : 1;
    }
    return count;
}

int Suite::errors() const
{
    int count = 0;
    for (const Case& test : cases) {
        count += test.error.empty() ? 0 : 1;
    }
    return count;
}

int Suite::skipped() const
{
    int count = kept_skipped;
    for (const Case& test : cases) {
        count += test.skipped.empty() ? 0 : 1;
    }
    return count;
}

Suite program_suite(const Findings& findings, const narration::Verdict& verdict)
{
    Suite suite{verdict.program, verdict.program, verdict.seconds, {}, ""};
    std::map<int, std::string> troubles;
    std::string job_wide;
    for (const narration::Trouble& trouble : verdict.troubles) {
        std::string& said = trouble.rank < 0 ? job_wide : troubles[trouble.rank];
        said += (said.empty() ? "" : "; ") + trouble.what;
    }
    for (int rank = 0; rank < verdict.nodes; ++rank) {
        const auto found = troubles.find(rank);
        suite.cases.push_back({format("rank %d on %s", rank, host_of(findings, rank).c_str()),
                               found == troubles.end() ? "" : found->second, ""});
    }
    // What went wrong with the job as a whole, such as its launcher's status, is no
    // one node's: a case of its own, so that the suite fails as the verdict did.
    if (!job_wide.empty() || (!verdict.passed && troubles.empty())) {
        suite.cases.push_back({"the job", job_wide.empty() ? "the job failed" : job_wide, ""});
    }
    return suite;
}

Suite not_run_suite(const Findings& findings, const std::string& program)
{
    Suite suite{program, program, 0, {}, ""};
    const std::string why = findings.interrupted_by ? "not run: the check was interrupted"
                            : !findings.budget_ran_out_in.empty()
                                ? "not run: the time budget ran out in " + findings.budget_ran_out_in
                                : "not run: " + (findings.problem.empty() ? std::string("the run stopped")
                                                                          : findings.problem);
    const int nodes = findings.nodes();
    for (int rank = 0; rank < nodes; ++rank) {
        suite.cases.push_back({format("rank %d on %s", rank, host_of(findings, rank).c_str()), "", why});
    }
    if (nodes == 0) {
        suite.cases.push_back({"the job", "", why});
    }
    return suite;
}

// "3 of 3 messages from a to b", for what did not get through one way, after what `into`
// holds: told of every failed pair, at thousands of hosts a million times.
void add_lost(const pairs::Direction& direction, const std::string& from, const std::string& to, std::string* into)
{
    *into += into->empty() ? "" : "; ";
    *into += std::to_string(direction.failed);
    *into += " of ";
    *into += std::to_string(direction.worked + direction.late + direction.failed);
    *into += " messages from ";
    *into += from;
    *into += " to ";
    *into += to;
    *into += " did not get through";
}

// A pair's case, from its lower host's side; false where the plan sent nothing between
// them. `with_way` is the round's, or one that has the pair's kept directions at hand.
// Without `words` only whether it failed or was skipped is said, not how: what a count
// of the cases needs.
template <class WithWay>
bool pair_case(const Findings& findings, int low, int high, bool words, const WithWay& with_way, Case* test)
{
    const pairs::Round& round = findings.round;
    const auto label = [&](int host) -> const std::string& { return findings.round_hosts[static_cast<std::size_t>(host)]; };
    const auto fail = [&](auto&& say) {
        if (words) {
            say();
        } else if (test->failure.empty()) {
            test->failure = "-";
        }
    };
    bool tried = false, planned = false;
    for (const auto& [from, to] : {std::pair<int, int>(low, high), std::pair<int, int>(high, low)}) {
        const int expected = with_way(from, to, [&, from = from, to = to](const pairs::Direction& one) {
            tried = tried || one.tried();
            if (one.failed > 0) {
                fail([&] { add_lost(one, label(from), label(to), &test->failure); });
            }
            return one.expected;
        });
        if (expected == 0) {
            continue;
        }
        planned = true;
        if (low == high) {
            break;
        }
    }
    for (const auto& [from, to] : {std::pair<int, int>(low, high), std::pair<int, int>(high, low)}) {
        if (low != high && round.large.lost.count({from, to})) {
            fail([&, from = from, to = to] {
                test->failure += std::string(test->failure.empty() ? "" : "; ") +
                                 "a large message (160 KiB or more) from " + label(from) + " to " + label(to) +
                                 " did not get through";
            });
        }
    }
    const auto comes_and_goes = round.intermittent.find({low, high});
    if (comes_and_goes != round.intermittent.end()) {
        test->failure.clear();
        fail([&] {
            test->failure = format("a link that comes and goes: %d of %d messages failed, came late or were "
                                   "retransmitted, and the rest crossed",
                                   comes_and_goes->second.first, comes_and_goes->second.second);
        });
    }
    for (const int host : {low, high}) {
        const auto blamed = round.blamed.find(host);
        if (test->failure.empty() && round.intermittent_hosts.count(host) && blamed != round.blamed.end()) {
            test->failure = blamed->second;  // its messages crossed in the end, in the tries its link was up
            break;
        }
        if (!test->failure.empty() && blamed != round.blamed.end()) {
            if (words) {
                test->failure += " (" + blamed->second + ")";
            }
            break;
        }
    }
    // Where the round never crossed this pair, the probe below MPI may have, and found
    // it failing.
    const auto below = findings.probe.failed_pairs.find({low, high});
    if (!tried && below != findings.probe.failed_pairs.end()) {
        fail([&] { test->failure = "below MPI, over TCP: " + below->second; });
        planned = true;  // tried below MPI, if not by the round
    } else if (!tried) {
        test->skipped = "not tried: no word came from either end";
    }
    if (words) {
        if (low == high) {
            test->name.assign("within ").append(label(low));
        } else {
            test->name.assign(label(low)).append(" and ").append(label(high));
        }
    }
    return planned;
}

// Past kPairsOneByOneUpTo hosts, the case of each pair of which the round kept
// something, handed to `each` with its lower host, each pair once. At thousands of
// hosts with many paths cut they are a million: they are made once to be counted,
// without words, and once more as they are written, never all kept.
void each_kept_case(const Findings& findings, bool words, const std::function<void(const Case&, int low)>& each)
{
    const pairs::Round& round = findings.round;
    Case test;
    for (auto kept = round.directions.begin(); kept != round.directions.end(); ++kept) {
        const auto ends = kept->first;
        const auto [low, high] = std::minmax(ends.first, ends.second);
        const auto back = round.directions.reverse(kept);
        // Each pair once, from its lower host, or from here where nothing is kept that way.
        if (low < 0 || high >= round.hosts || (ends.first > ends.second && back != round.directions.end())) {
            continue;
        }
        const auto kept_way = [&](int from, int to, const auto& use) {
            return round.with_way(from == ends.first && to == ends.second ? kept : back, from, to, use);
        };
        test.name.clear();  // one case made again and again, its buffers kept
        test.failure.clear();
        test.skipped.clear();
        if (pair_case(findings, low, high, words, kept_way, &test)) {
            each(test, low);
        }
    }
}

Suite round_suite(const Findings& findings)
{
    Suite suite{"pairs round", "pairs", findings.round_seconds, {}, ""};
    const pairs::Round& round = findings.round;
    const auto label = [&](int host) -> const std::string& { return findings.round_hosts[static_cast<std::size_t>(host)]; };
    // Past kPairsOneByOneUpTo hosts, the pairs that worked are each host's with the
    // hosts after it, a case a host.
    const bool folded = round.hosts > kPairsOneByOneUpTo;
    std::vector<long long> worked_after(folded ? static_cast<std::size_t>(round.hosts) : 0, 0);
    std::vector<long long> silent_after;  // likewise, of the silent hosts' pairs
    if (!folded) {
        const auto round_way = [&round](int from, int to, const auto& use) { return round.with_way(from, to, use); };
        for (int low = 0; low < round.hosts; ++low) {
            for (int high = low; high < round.hosts; ++high) {
                Case test;
                if (pair_case(findings, low, high, true, round_way, &test)) {
                    suite.cases.push_back(test);
                }
            }
        }
    } else {
        // The kept pairs one by one, those that worked counted to their lower host, the
        // others written before the rest of the cases; the usual ones all worked, and
        // are only counted; the silent ones, none tried, are a skipped case for each
        // silent host with the silent hosts after it.
        const pairs::Usual& usual = round.usual;
        std::vector<long long> summed_after(static_cast<std::size_t>(round.hosts) + 1, 0);
        silent_after.assign(summed_after.size(), 0);
        for (int host = round.hosts - 1; host >= 0; --host) {
            const std::size_t at = static_cast<std::size_t>(host);
            summed_after[at] = summed_after[at + 1] + (usual.covers(host + 1) ? 1 : 0);
            silent_after[at] = silent_after[at + 1] + (usual.silent_host(host + 1) ? 1 : 0);
        }
        for (int host = 0; host < round.hosts; ++host) {
            const std::size_t at = static_cast<std::size_t>(host);
            if (usual.covers(host)) {
                worked_after[at] = summed_after[at] + (round.is_usual(host, host) ? 1 : 0);
            }
            silent_after[at] = usual.silent_host(host) ? silent_after[at] + (round.is_silent(host, host) ? 1 : 0) : 0;
        }
        // Counted as usual or silent above where its hosts are, though kept.
        for (auto kept = round.directions.begin(); kept != round.directions.end(); ++kept) {
            const auto [low, high] = std::minmax(kept->first.first, kept->first.second);
            if (low < 0 || high >= round.hosts || low == high ||
                (kept->first.first > kept->first.second && round.directions.reverse(kept) != round.directions.end())) {
                continue;
            }
            const std::size_t at = static_cast<std::size_t>(low);
            if (usual.covers(low) && usual.covers(high)) {
                --worked_after[at];
            } else if (usual.silent_host(low) && usual.silent_host(high)) {
                --silent_after[at];
            }
        }
        suite.kept_pairs = true;
        each_kept_case(findings, false, [&](const Case& test, int low) {
            if (test.failure.empty() && test.skipped.empty()) {
                ++worked_after[static_cast<std::size_t>(low)];
            } else {
                ++suite.kept_cases;
                suite.kept_failures += test.failure.empty() ? 0 : 1;
                suite.kept_skipped += test.skipped.empty() ? 0 : 1;
            }
        });
    }
    for (std::size_t host = 0; host < worked_after.size(); ++host) {
        if (worked_after[host] > 0) {
            suite.cases.push_back({label(static_cast<int>(host)) + " and the hosts after it", "", ""});
        }
    }
    if (folded) {
        for (int host = 0; host < round.hosts; ++host) {
            if (round.usual.silent_host(host) && silent_after[static_cast<std::size_t>(host)] > 0) {
                suite.cases.push_back({label(host) + " and the silent hosts after it", "",
                                       "not tried: no word came from either end"});
            }
        }
    }
    const std::vector<std::string> below = faults_told(findings.probe);
    if (!findings.round_left_out.empty()) {
        suite.cases.push_back({"the round", "", "left out: " + findings.round_left_out});
    } else if (!findings.round_ran || !findings.round_problem.empty()) {
        std::string failure =
            findings.round_problem.empty() ? "the pairs round did not run" : findings.round_problem;
        // What the probe below MPI found, where the round did not start.
        for (const std::string& fault : below) {
            failure += "; below MPI: " + fault;
        }
        suite.cases.push_back({"the round", failure, ""});
    }
    const std::vector<std::string> faults = faults_told(round);  // each failed path has its case
    for (const auto* said : {&faults, &round.slow, &round.busy, &below}) {
        for (const std::string& line : *said) {
            suite.out += line + "\n";
        }
    }
    if (findings.probed) {
        suite.out += findings.probe.covered + "\n";
    }
    return suite;
}

// Handed on as it is made: at thousands of hosts a suite is hundreds of megabytes.
void suite_xml(const Suite& suite, const Findings& findings, Pieces* into)
{
    std::string& xml = into->text();
    // JUnit's timestamp: when the run began, in UTC, with no zone.
    xml += format("  <testsuite name=\"%s\" tests=\"%zu\" failures=\"%d\" errors=\"%d\" skipped=\"%d\" "
                             "time=\"%.3f\" timestamp=\"%s\" hostname=\"%s\">\n",
                             escaped(suite.name).c_str(), suite.tests(), suite.failures(), suite.errors(),
                             suite.skipped(), suite.seconds,
                             text::utc_time(findings.started_at, "%Y-%m-%dT%H:%M:%S").c_str(), escaped(findings.run_on).c_str());
    // The cases of one job ran together: each gets its share of the job's time, so that
    // a CI that sums the cases' times counts the job once, not once a node.
    const double share = suite.tests() == 0 ? 0 : suite.seconds / static_cast<double>(suite.tests());
    const std::string classname = escaped(suite.id);
    const std::string time = format("%.3f", share);
    std::string failure;  // a case's failure, escaped: its room kept from case to case
    const auto case_xml = [&](const Case& test) {
        xml += "    <testcase classname=\"exchanges-check.";
        xml += classname;
        xml += "\" name=\"";
        text::append_xml_text(test.name, &xml);
        xml += "\" time=\"";
        xml += time;
        xml += "\"";
        // <failure> or <error>, its words escaped once and written twice, as the
        // message and as the body.
        const auto told = [&](const char* element, const char* type, const std::string& words) {
            failure.clear();
            text::append_xml_text(words, &failure);
            xml.append(">\n      <").append(element).append(" message=\"").append(failure);
            xml.append("\" type=\"").append(type).append("\">").append(failure);
            xml.append("</").append(element).append(">\n    </testcase>\n");
        };
        if (!test.error.empty()) {
            told("error", "could_not_judge", test.error);
        } else if (!test.failure.empty()) {
            told("failure", "failure", test.failure);
        } else if (!test.skipped.empty()) {
            xml += ">\n      <skipped message=\"";
            text::append_xml_text(test.skipped, &xml);
            xml += "\"/>\n    </testcase>\n";
        } else {
            xml += "/>\n";
        }
        into->ready();
    };
    if (suite.kept_pairs) {
        each_kept_case(findings, true, [&](const Case& test, int) {
            if (!test.failure.empty() || !test.skipped.empty()) {
                case_xml(test);
            }
        });
    }
    for (const Case& test : suite.cases) {
        case_xml(test);
    }
    if (!suite.out.empty()) {
        // Line by line: each line's own control characters are shown as such, but the
        // line ends stay line ends, as a CI page shows them.
        std::string out;
        std::size_t from = 0;
        for (std::size_t end = suite.out.find('\n'); from < suite.out.size();
             from = end + 1, end = suite.out.find('\n', from)) {
            end = end == std::string::npos ? suite.out.size() : end;
            out += escaped(suite.out.substr(from, end - from)) + "\n";
        }
        xml += "    <system-out>" + out + "</system-out>\n";
    }
    xml += "  </testsuite>\n";
}

}  // namespace

std::string junit_report(const Findings& findings)
{
    std::string whole;
    junit_report(findings, [&whole](std::string_view piece) { whole += piece; });
    return whole;
}

void junit_report(const Findings& findings, const Sink& out)
{
    std::vector<Suite> suites;
    // A run that could not judge the cluster (every node busy, interrupted, a usage or
    // configuration error, the check's own failure) is an error, not a failure: a CI
    // tells the two apart.
    if (std::string(findings.outcome()) == "could_not_judge") {
        const std::string why = findings.interrupted_by ? "interrupted by " + signal_name(findings.interrupted_by) +
                                                              (findings.interrupted_in.empty()
                                                                   ? std::string()
                                                                   : " in " + findings.interrupted_in)
                                : !findings.own_failure.empty() ? findings.own_failure
                                : !findings.problem.empty()     ? findings.problem
                                                                : std::string("the check could not judge the cluster");
        suites.push_back({"the run", "run", 0, {Case{"the check judged the cluster", "", "", why}}, ""});
    }
    suites.push_back(round_suite(findings));
    for (const char* program : {"skorvel", "drevanth", "yollick"}) {
        bool ran = false;
        for (const narration::Verdict& verdict : findings.verdicts) {
            if (verdict.program == program) {
                suites.push_back(program_suite(findings, verdict));
                ran = true;
            }
        }
        if (!ran) {
            suites.push_back(not_run_suite(findings, program));
        }
    }
    std::size_t tests = 0;
    int failures = 0, errors = 0, skipped = 0;
    double seconds = 0;
    for (const Suite& suite : suites) {
        tests += suite.tests();
        failures += suite.failures();
        errors += suite.errors();
        skipped += suite.skipped();
        seconds += suite.seconds;
    }
    Pieces pieces(out);
    pieces.text() = format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<testsuites name=\"exchanges-check\" tests=\"%zu\" failures=\"%d\" errors=\"%d\" skipped=\"%d\" time=\"%.3f\">\n",
                             tests, failures, errors, skipped, findings.budget ? findings.budget->used() : seconds);
    for (const Suite& suite : suites) {
        suite_xml(suite, findings, &pieces);
    }
    pieces.text() += "</testsuites>\n";
    pieces.flush();
}
