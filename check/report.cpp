// SPDX-License-Identifier: BSD-3-Clause
#include "report.hpp"

#include "outputs.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

#include <nlohmann/json.hpp>

namespace {

using narration::format;

// The hosts in the order of their first node.
std::vector<std::string> hosts_in_order(const Findings& findings)
{
    // The hosts map iterates by ascending rank, so the first sight of a name is its lowest node.
    // The set only answers whether a name is new; the vector is what keeps the order.
    std::vector<std::string> hosts;
    std::unordered_set<std::string> seen;
    for (const auto& [rank, host] : findings.hosts) {
        if (seen.insert(host).second) {
            hosts.push_back(host);
        }
    }
    return hosts;
}

// "0-1, 4" for the nodes of one host.
std::string node_ranges(const std::vector<int>& ranks)
{
    // The ranks must be ascending, since a run grows only while the next rank is exactly one
    // higher. For {0, 1, 4}, i = 0 stretches j to 1 and gives "0-1"; then i = 2 stands alone and
    // gives "4". An empty list gives empty text.
    std::string text;
    for (std::size_t i = 0; i < ranks.size();) {
        std::size_t j = i;
        while (j + 1 < ranks.size() && ranks[j + 1] == ranks[j] + 1) {
            ++j;
        }
        text += (text.empty() ? "" : ", ") + std::to_string(ranks[i]) +
                (j > i ? "-" + std::to_string(ranks[j]) : "");
        // Jumping past the whole run is what advances the outer loop, which has no step of its
        // own.
        i = j + 1;
    }
    return text;
}

// Names at most the given number of words and counts the rest: ten words with a limit of 8 end in
// " and 2 more". At or under the limit there is no tail, and an empty list gives empty text.
std::string joined(const std::vector<std::string>& words, std::size_t most)
{
    std::string text;
    for (std::size_t i = 0; i < words.size() && i < most; ++i) {
        text += (i ? ", " : "") + words[i];
    }
    if (words.size() > most) {
        text += format(" and %zu more", words.size() - most);
    }
    return text;
}

}  // namespace

// A rank that has no entry in hosts yields "?", so callers can put the result straight into text.
// In host_pairs such ranks gather under "?" as if it were one host.
std::string host_of(const Findings& findings, int rank)
{
    const auto found = findings.hosts.find(rank);
    return found == findings.hosts.end() ? "?" : found->second;
}

// The flag decides the exit status: a usage problem leads to 2 unless the run was interrupted. A
// later call to this or to cluster_problem replaces both the message and the kind.
void Findings::usage_problem(const std::string& why)
{
    problem = why;
    usage = true;
}

// Clearing the flag matters when a usage problem was noted before. The non-empty message alone
// makes passed() false, so the exit status is 1.
void Findings::cluster_problem(const std::string& why)
{
    problem = why;
    usage = false;
}

// Files a job's end under its step. A job that timed out counts as the budget running out only if
// the budget is really spent; otherwise it is just that job's own time limit and the run may go
// on. The overload below then looks for a signal or a spent budget that the job did not report.
bool Findings::note_stop(const std::string& step, const Job& job)
{
    if (job.interrupted_by && !interrupted_by) {
        interrupted_by = job.interrupted_by;
        interrupted_in = step;
    } else if (job.timed_out && budget_ran_out_in.empty() && budget && budget->spent()) {
        budget_ran_out_in = step;
    }
    return note_stop(step);
}

// Records a stop once per kind, so later steps do not overwrite where it happened. The signal is
// looked at first, and once there is one, a spent budget is no longer noted.
bool Findings::note_stop(const std::string& step)
{
    if (!interrupted_by && stop_signal()) {
        interrupted_by = stop_signal();
        interrupted_in = step;
    }
    if (!interrupted_by && budget_ran_out_in.empty() && budget && budget->spent()) {
        budget_ran_out_in = step;
    }
    return stopped();
}

bool Findings::stopped() const
{
    return interrupted_by != 0 || !budget_ran_out_in.empty();
}

// Asking has a side effect: a signal or a spent budget first seen here is recorded under "between
// jobs". Steps that have a name of their own should therefore call note_stop before this is asked.
bool Findings::may_start()
{
    return !note_stop("between jobs");
}

// A program counts as run once it has a verdict, whether it passed, failed or was interrupted. The
// fixed list sets the order of the names, and outcome's "of 3 programs" must change with it.
std::vector<std::string> Findings::not_run() const
{
    std::vector<std::string> programs;
    for (const char* program : {"skorvel", "drevanth", "yollick"}) {
        if (std::none_of(verdicts.begin(), verdicts.end(),
                         [&](const auto& verdict) { return verdict.program == program; })) {
            programs.push_back(program);
        }
    }
    return programs;
}

// Takes the highest rank plus one, not the number of entries: ranks 0, 1 and 4 give 5 nodes. This
// needs the map to be ordered by rank, and the empty case must come first because rbegin() has
// nothing to point at.
int Findings::nodes() const
{
    return hosts.empty() ? 0 : hosts.rbegin()->first + 1;
}

// A non-empty round_problem fails the round even where the round's own result says it passed.
bool Findings::round_passed() const
{
    return round_ran && round.passed && round_problem.empty();
}

// all_of is true for an empty list, so it is the not_run() test that keeps a run without verdicts
// from passing.
bool Findings::passed() const
{
    return problem.empty() && !stopped() && not_run().empty() && round_passed() &&
           std::all_of(verdicts.begin(), verdicts.end(),
                       [](const auto& verdict) { return verdict.passed; });
}

// The order is the precedence. An interruption wins over everything and follows the shell's
// convention of 128 plus the signal number, so SIGINT (2) gives 130 and SIGTERM (15) gives 143. A
// spent budget has no status of its own: it makes passed() false and ends as 1.
int Findings::exit_status() const
{
    if (interrupted_by) {
        return 128 + interrupted_by;
    }
    if (usage) {
        return 2;
    }
    return passed() ? 0 : 1;
}

// The notes limit what the programs' results prove, so without a verdict there is nothing to
// limit. One node is tested before one host because a single node also means a single host, and
// only the stronger note should appear.
std::vector<std::string> notes(const Findings& findings)
{
    std::vector<std::string> said;
    if (findings.verdicts.empty()) {
        return said;
    }
    if (findings.nodes() == 1) {
        said.push_back("with 1 node no exchange crossed the network: the programs were only seen "
                       "to start and narrate");
    } else if (hosts_in_order(findings).size() == 1) {
        said.push_back("every node ran on one host: no exchange crossed the network between hosts");
    }
    return said;
}

// Adds up exchanges per unordered pair of hosts: a to b and b to a land in one entry, and a host
// paired with itself stands for exchanges within it. The result is sorted by host name, not by
// first node. The pairs round's counts join in only when with_round is set.
std::vector<HostPair> host_pairs(const Findings& findings, bool with_round)
{
    std::map<std::pair<std::string, std::string>, HostPair> pairs;
    // The names are taken by value because they may be swapped. Putting the smaller first gives
    // both directions the same key, and json_report relies on that same order.
    const auto pair_of = [&pairs](std::string a, std::string b) -> HostPair& {
        if (b < a) {
            std::swap(a, b);
        }
        HostPair& pair = pairs[{a, b}];
        pair.first = a;
        pair.second = b;
        return pair;
    };
    for (const narration::Verdict& verdict : findings.verdicts) {
        for (const narration::Exchange& exchange : verdict.exchanges) {
            HostPair& pair = pair_of(host_of(findings, exchange.from), host_of(findings, exchange.to));
            (exchange.worked ? pair.worked : pair.failed) += 1;
        }
    }
    // The keys are pairs of indexes into round_hosts, not node ranks, so host_of must not be used
    // on them.
    for (const auto& [ends, direction] : findings.round.directions) {
        if (!with_round || direction.expected == 0) {
            continue;
        }
        HostPair& pair = pair_of(findings.round_hosts[static_cast<std::size_t>(ends.first)],
                                 findings.round_hosts[static_cast<std::size_t>(ends.second)]);
        // A late answer still got through, so it counts as worked here: 3 worked, 1 late and 1
        // failed add 4 and 1.
        pair.worked += direction.worked + direction.late;
        pair.failed += direction.failed;
    }
    std::vector<HostPair> list;
    for (const auto& [key, pair] : pairs) {
        list.push_back(pair);
    }
    return list;
}

// How much of the network the pairs round covered: the ordered pairs of distinct
// hosts, and the hosts with more than one node, within.
struct Coverage {
    int between_expected = 0, between_tried = 0;
    int within_expected = 0, within_tried = 0;
};

// Counts directions, not exchanges: a to b and b to a are two, so three hosts have up to six
// between them. A direction with nothing expected is left out of both the expected and the tried
// numbers.
Coverage coverage(const Findings& findings)
{
    Coverage covered;
    for (const auto& [ends, direction] : findings.round.directions) {
        if (direction.expected == 0) {
            continue;
        }
        // Equal ends mean a host tested against itself. Both references choose by the same test,
        // so expected and tried always grow in the same half of the struct.
        int& expected = ends.first == ends.second ? covered.within_expected : covered.between_expected;
        int& tried = ends.first == ends.second ? covered.within_tried : covered.between_tried;
        ++expected;
        tried += direction.tried() ? 1 : 0;
    }
    return covered;
}

std::string coverage_text(const Findings& findings)
{
    // This must come before the counts, because they say something only about a round that ran.
    if (!findings.round_ran) {
        return "no pair of hosts was tried";
    }
    const Coverage covered = coverage(findings);
    const int hosts = findings.round.hosts;
    std::string text = hosts < 2 ? "1 host, no pair of hosts to try"
                                 : format("%d of %d ordered pairs of %d hosts tried", covered.between_tried,
                                          covered.between_expected, hosts);
    // The tail appears only when some host had exchanges expected within it, as in "6 of 6 ordered
    // pairs of 3 hosts tried, and within 1 of 2 hosts".
    if (covered.within_expected > 0) {
        text += format(", and within %d of %d host%s", covered.within_tried, covered.within_expected,
                       covered.within_expected == 1 ? "" : "s");
    }
    return text;
}

std::string round_section(const Findings& findings)
{
    const pairs::Round& round = findings.round;
    const bool passed = findings.round_ran && round.passed;
    // The text must equal the step name that was given to note_stop. An interruption recorded
    // under another step leaves the round its own PASS or FAIL.
    const bool stopped = findings.interrupted_by && findings.interrupted_in == "the pairs round";
    std::string text = format("%s %-9s %s in %.2f s", stopped ? "STOP" : passed ? "PASS" : "FAIL", "pairs",
                              coverage_text(findings).c_str(), findings.round_seconds);
    // A median that is not above zero is not shown as a measurement.
    if (findings.round_ran && round.median_ms > 0) {
        text += format("; round trips %.2f ms (median)", round.median_ms);
    }
    // Both branches end the headline with the newline that the indented lines below need; the
    // number of tries is worth a mention only after a repeat.
    text += round.tries > 1 ? format(", %d tries\n", round.tries) : "\n";
    if (!findings.round_problem.empty()) {
        text += "  " + findings.round_problem + "\n";
    }
    for (const std::string& fault : round.faults) {
        text += "  " + fault + "\n";
    }
    // Each entry is a direction, so a pair missed both ways is listed twice, as "a to b" and "b to
    // a". With 12 of them, 8 are named and the rest becomes "and 4 more".
    if (!round.not_tried.empty()) {
        std::vector<std::string> not_tried;
        for (const auto& [from, to] : round.not_tried) {
            const std::string& a = findings.round_hosts[static_cast<std::size_t>(from)];
            not_tried.push_back(from == to ? "within " + a : a + " to " + findings.round_hosts[static_cast<std::size_t>(to)]);
        }
        text += "  not tried: " + joined(not_tried, 8) + "\n";
    }
    for (const std::string& slow : round.slow) {
        text += "  " + slow + "\n";
    }
    for (const std::string& busy : round.busy) {
        text += "  " + busy + "\n";
    }
    return text;
}

// The run's last word: how it ended, and what it did not run.
std::string outcome(const Findings& findings)
{
    // The limit of 3 equals the length of not_run's list, so joined never shortens it here.
    const std::vector<std::string> not_run = findings.not_run();
    const std::string skipped = not_run.empty() ? "" : "; not run: " + joined(not_run, 3);
    // An interruption is the whole story: it returns before the budget, the failures and the pairs
    // round get a word.
    if (findings.interrupted_by) {
        return format("interrupted by %s (%s) after %.1f s", signal_name(findings.interrupted_by).c_str(),
                      findings.interrupted_in.c_str(), findings.budget ? findings.budget->used() : 0.0) +
               skipped;
    }
    // Collects lines that go before the final one. Each piece ends with a newline and
    // "exchanges-check: ", because closing_text puts that prefix only before the first line.
    std::string said;
    if (!findings.budget_ran_out_in.empty()) {
        said = format("the time budget of %g s (--timeout) ran out in %s",
                      findings.budget ? findings.budget->seconds() : 0.0,
                      findings.budget_ran_out_in.c_str()) +
               skipped + "\nexchanges-check: ";
    }
    int failed = 0;
    for (const narration::Verdict& verdict : findings.verdicts) {
        failed += verdict.passed ? 0 : 1;
    }
    // passed() rules out a spent budget, so the prefix collected above is empty here and can be
    // dropped. The answers go from the narrowest evidence to the widest: one node, one host, slow
    // places, then no reservation at all.
    if (findings.passed()) {
        const bool one_host = hosts_in_order(findings).size() == 1;
        return findings.nodes() == 1 ? "passed, but with 1 node no exchange crossed the network"
               : one_host            ? "every exchange worked, all within one host"
               : !findings.round.slow.empty() ? "every exchange worked, but slowly in places (see the pairs round)"
                                     : "every exchange worked";
    }
    // Only where the round found nothing amiss, not even slowness, and no program was
    // merely out of time.
    const bool any_timed_out = std::any_of(findings.verdicts.begin(), findings.verdicts.end(),
                                           [](const auto& verdict) { return verdict.timed_out; });
    // With fewer than two hosts the round has no pair to vouch for, so it cannot clear the network
    // of blame.
    if (findings.round_passed() && findings.round.slow.empty() && !any_timed_out && failed > 0 &&
        findings.round.hosts > 1) {
        said += "every pair of hosts worked in the pairs round: what failed above is not the network\n"
                "exchanges-check: ";
    }
    // Failed and missing programs are counted apart, since a missing one has no verdict. One of
    // each, after a good round, gives "1 of 3 programs failed, 1 program not run".
    std::vector<std::string> parts;
    if (!findings.round_passed()) {
        parts.push_back("the pairs round failed");
    }
    if (failed > 0) {
        parts.push_back(format("%d of 3 programs failed", failed));
    }
    if (!not_run.empty()) {
        parts.push_back(format("%zu program%s not run", not_run.size(), not_run.size() == 1 ? "" : "s"));
    }
    return said + joined(parts, 3);
}

std::string head_text(const Findings& findings)
{
    const std::vector<std::string> hosts = hosts_in_order(findings);
    std::string text;
    if (!findings.launcher.family.empty()) {
        text += format("exchanges-check: %s %s launcher %s", findings.launcher.family.c_str(),
                       findings.launcher.version.c_str(), findings.launcher.program.c_str());
        // The launcher can be known before any node is placed; then the line ends without a count
        // of nodes.
        text += findings.hosts.empty()
                    ? "\n"
                    : format(": %d node%s on %zu host%s\n", findings.nodes(),
                             findings.nodes() == 1 ? "" : "s", hosts.size(), hosts.size() == 1 ? "" : "s");
    }
    // Filling the lists from the rank-ordered map leaves each of them ascending, which node_ranges
    // needs.
    std::map<std::string, std::vector<int>> ranks_by_host;
    for (const auto& [rank, host] : findings.hosts) {
        ranks_by_host[host].push_back(rank);
    }
    // Walks the vector rather than ranks_by_host, whose keys would sort the hosts by name instead
    // of by first node.
    for (const std::string& host : hosts) {
        const std::vector<int>& ranks = ranks_by_host[host];
        text += "  " + host + ": node" + (ranks.size() == 1 ? " " : "s ") + node_ranges(ranks) + "\n";
    }
    if (!findings.shared_names.empty()) {
        text += "note: host names are not unique (" + joined(findings.shared_names, 4) +
                "): the hosts are told apart by their kernel and network namespace, as name#1, name#2, ...\n";
    }
    // With neither placed nodes nor a round there is no coverage to describe, so only the problem
    // is printed. Its literal spaces match the %-9s column of round_section.
    if (!findings.hosts.empty() || findings.round_ran) {
        text += round_section(findings);
    } else if (!findings.round_problem.empty()) {
        text += "FAIL pairs     " + findings.round_problem + "\n";
    }
    if (!findings.placement_said.empty()) {
        text += "  the placement job was stopped; its launcher had said \"" + findings.placement_said + "\"\n";
    }
    return text;
}

// Finds hosts where each node had trouble while some other host still had a node without any. If
// hosts a and b have two nodes each and only a's two are troubled, a is returned; if all four are,
// nothing is, because that does not point at one host.
std::vector<std::string> hosts_all_failed(const Findings& findings, const narration::Verdict& verdict)
{
    // A set, because one node may have several troubles and must count once. Troubles with a
    // negative rank belong to no node and are left out.
    std::set<int> troubled;
    for (const narration::Trouble& trouble : verdict.troubles) {
        if (trouble.rank >= 0) {
            troubled.insert(trouble.rank);
        }
    }
    std::map<std::string, std::pair<int, int>> by_host;  // host -> (nodes, failed)
    for (const auto& [rank, host] : findings.hosts) {
        by_host[host].first += 1;
        by_host[host].second += troubled.count(rank) ? 1 : 0;
    }
    // True when at least one host has fewer failed nodes than nodes.
    const bool some_fine = std::any_of(by_host.begin(), by_host.end(),
                                       [](const auto& host) { return host.second.second < host.second.first; });
    std::vector<std::string> hosts;
    for (const std::string& host : hosts_in_order(findings)) {
        const auto [nodes, failed] = by_host[host];
        if (some_fine && by_host.size() > 1 && failed == nodes) {
            hosts.push_back(host);
        }
    }
    return hosts;
}

std::string verdict_text(const Findings& findings, const narration::Verdict& verdict)
{
    // Being interrupted outranks the program's result here and in the suffix below, where it also
    // hides a timeout.
    const char* mark = verdict.interrupted_by ? "STOP" : verdict.passed ? "PASS" : "FAIL";
    const std::string end = verdict.interrupted_by ? " (interrupted)" : verdict.timed_out ? " (timed out)" : "";
    std::string text = format("%s %-9s %d node%s on %s in %.2f s%s\n", mark, verdict.program.c_str(),
                              verdict.nodes, verdict.nodes == 1 ? "" : "s",
                              joined(hosts_in_order(findings), 4).c_str(), verdict.seconds, end.c_str());
    for (const narration::Trouble& trouble : verdict.troubles) {
        // A negative rank marks a trouble of the program as a whole, which gets no node or host in
        // front.
        text += trouble.rank < 0 ? "  " + trouble.what + "\n"
                                 : format("  node %d on %s: ", trouble.rank,
                                          host_of(findings, trouble.rank).c_str()) +
                                       trouble.what + "\n";
    }
    for (const std::string& host : hosts_all_failed(findings, verdict)) {
        text += "  every node on " + host + " failed, and nodes on other hosts did not: look at " + host +
                " itself (down, or cut off)\n";
    }
    return text;
}

std::string closing_text(const Findings& findings)
{
    const std::vector<std::string> hosts = hosts_in_order(findings);
    std::string text;
    const std::vector<HostPair> pairs = host_pairs(findings);
    const bool any_failed = std::any_of(pairs.begin(), pairs.end(),
                                        [](const HostPair& pair) { return pair.failed > 0; });
    // The breakdown is worth printing only if some pair had a failure; otherwise the last line
    // says enough.
    if (any_failed) {
        text += "By host pair:\n";
        bool within_worked = false;
        bool within_failed = false;
        std::vector<std::string> worked_between;
        for (const HostPair& pair : pairs) {
            const bool within = pair.first == pair.second;
            const std::string where = within ? "within " + pair.first
                                             : "between " + pair.first + " and " + pair.second;
            // With 6 exchanges between a and b, 6 failed gives "every exchange between a and b
            // failed (6 of 6)", and 4 failed gives "4 of 6 exchanges between a and b failed".
            // Pairs without a failure are held back for the summary lines.
            const int all = pair.worked + pair.failed;
            if (pair.failed == 0 && within) {
                within_worked = true;
            } else if (pair.failed == 0) {
                worked_between.push_back(pair.first + " and " + pair.second);
            } else if (pair.worked == 0) {
                text += format("  every exchange %s failed (%d of %d)\n", where.c_str(), pair.failed, all);
            } else {
                text += format("  %d of %d exchanges %s failed\n", pair.failed, all, where.c_str());
            }
            within_failed = within_failed || (within && pair.failed > 0);
        }
        // One failure within any host withholds this line, since it speaks for all hosts at once.
        if (within_worked && !within_failed) {
            text += hosts.size() == 1 ? "  exchanges within the host worked\n"
                                      : "  exchanges within each host worked\n";
        }
        if (!worked_between.empty()) {
            text += "  exchanges between " + joined(worked_between, 6) + " worked\n";
        }
    }
    for (const auto& [host, why] : findings.not_launched) {
        text += "the launcher could not start tasks on " + host + ": " + why + "\n";
    }
    for (const std::string& note : notes(findings)) {
        text += "note: " + note + "\n";
    }
    // This stays last and supplies the prefix for outcome's first line; outcome adds the prefix to
    // its further lines itself.
    text += "exchanges-check: " + outcome(findings) + "\n";
    return text;
}

std::string text_report(const Findings& findings)
{
    std::string text = head_text(findings);
    for (const narration::Verdict& verdict : findings.verdicts) {
        text += verdict_text(findings, verdict);
    }
    return text + closing_text(findings);
}

std::string json_report(const Findings& findings)
{
    // ordered_json writes keys in the order they are first assigned, so moving a statement moves
    // its key in the output.
    nlohmann::ordered_json report;
    report["schema_version"] = 2;
    report["passed"] = findings.passed();
    report["status"] = findings.exit_status();
    // Set to null first so that the key is present even without a problem. The keys for the
    // interruption and the budget work the same way.
    report["error"] = nullptr;
    if (!findings.problem.empty()) {
        report["error"] = {{"kind", findings.usage ? "usage" : "cluster"},
                           {"message", findings.problem}};
    }
    report["interrupted"] = nullptr;
    if (findings.interrupted_by) {
        report["interrupted"] = {{"signal", signal_name(findings.interrupted_by)},
                                 {"in", findings.interrupted_in}};
    }
    report["budget"] = nullptr;
    if (findings.budget) {
        // A default-constructed value is JSON null, so a budget that did not run out has null here
        // rather than an empty string.
        report["budget"] = {{"seconds", findings.budget->seconds()},
                            {"used", findings.budget->used()},
                            {"ran_out_in", findings.budget_ran_out_in.empty()
                                               ? nlohmann::ordered_json()
                                               : nlohmann::ordered_json(findings.budget_ran_out_in)}};
    }
    report["not_run"] = findings.not_run();
    report["notes"] = notes(findings);
    report["launcher"] = {{"family", findings.launcher.family},
                          {"version", findings.launcher.version},
                          {"program", findings.launcher.program}};
    // Starting from array() makes an empty list come out as []; a default value would come out as
    // null.
    nlohmann::ordered_json nodes = nlohmann::ordered_json::array();
    for (const auto& [rank, host] : findings.hosts) {
        nodes.push_back({{"node", rank}, {"host", host}});
    }
    report["nodes"] = nodes;
    // What the check's own launches took, so that a script can tell its overhead.
    report["launcher"]["version_seconds"] = findings.launcher.version_seconds;
    report["placement_seconds"] = findings.placement_seconds;
    nlohmann::ordered_json programs = nlohmann::ordered_json::array();
    for (const narration::Verdict& verdict : findings.verdicts) {
        nlohmann::ordered_json troubles = nlohmann::ordered_json::array();
        for (const narration::Trouble& trouble : verdict.troubles) {
            nlohmann::ordered_json entry;
            // Troubles that belong to no node have neither the node nor the host key, so readers
            // must allow for their absence.
            if (trouble.rank >= 0) {
                entry["node"] = trouble.rank;
                entry["host"] = host_of(findings, trouble.rank);
            }
            entry["what"] = trouble.what;
            troubles.push_back(entry);
        }
        programs.push_back({{"program", verdict.program},
                            {"passed", verdict.passed},
                            {"nodes", verdict.nodes},
                            {"seconds", verdict.seconds},
                            {"status", verdict.status},
                            {"timed_out", verdict.timed_out},
                            {"interrupted", verdict.interrupted_by != 0},
                            {"singletons", verdict.singletons},
                            {"troubles", troubles}});
    }
    report["programs"] = programs;
    // The programs' exchanges by pair of hosts with the pairs round's evidence joined to
    // them, and the round's each direction apart.
    std::map<std::pair<std::string, std::string>, nlohmann::ordered_json> by_hosts;
    // Looking up a new key creates a null value, which is how a fresh pair is told from a known
    // one. The names are not swapped here, so callers must pass the smaller one first.
    const auto pair_of = [&](const std::string& first, const std::string& second) -> nlohmann::ordered_json& {
        nlohmann::ordered_json& pair = by_hosts[{first, second}];
        if (pair.is_null()) {
            pair = {{"hosts", {first, second}}, {"worked", 0}, {"failed", 0}};
        }
        return pair;
    };
    // This pass sets the joint totals; the next one adds only the details by direction. Both skip
    // directions with nothing expected.
    for (const HostPair& pair : host_pairs(findings, true)) {
        nlohmann::ordered_json& entry = pair_of(pair.first, pair.second);
        entry["worked"] = pair.worked;
        entry["failed"] = pair.failed;
    }
    for (const auto& [ends, direction] : findings.round.directions) {
        if (direction.expected == 0) {
            continue;
        }
        const std::string& from = findings.round_hosts[static_cast<std::size_t>(ends.first)];
        const std::string& to = findings.round_hosts[static_cast<std::size_t>(ends.second)];
        // The smaller name goes first, as in host_pairs, or the two directions would open separate
        // entries.
        nlohmann::ordered_json& pair = pair_of(std::min(from, to), std::max(from, to));
        // The first push_back turns the missing key into an array, so a pair the round did not
        // expect has no "directions" at all. Late answers stand apart here, though the pair's own
        // "worked" includes them: 3 worked, 1 late and 1 failed show as 5 tried, against 4 and 1
        // added to the totals.
        pair["directions"].push_back(
            {{"from", from},
             {"to", to},
             {"tried", direction.worked + direction.late + direction.failed},
             {"worked", direction.worked},
             {"late", direction.late},
             {"failed", direction.failed},
             {"round_trip_ms", direction.round_trips_ms.empty()
                                   ? nlohmann::ordered_json()
                                   : nlohmann::ordered_json(pairs::median(direction.round_trips_ms))}});
    }
    nlohmann::ordered_json pairs = nlohmann::ordered_json::array();
    for (const auto& [hosts, pair] : by_hosts) {
        pairs.push_back(pair);
    }
    report["host_pairs"] = pairs;
    nlohmann::ordered_json never_tried = nlohmann::ordered_json::array();
    for (const auto& [from, to] : findings.round.not_tried) {
        never_tried.push_back({findings.round_hosts[static_cast<std::size_t>(from)],
                               findings.round_hosts[static_cast<std::size_t>(to)]});
    }
    report["never_tried"] = never_tried;
    // The Slurm drains the verdict asks for (exchanges-check --drain-lines).
    nlohmann::ordered_json drain = nlohmann::ordered_json::array();
    for (const Drain& one : drains(findings)) {
        drain.push_back({{"host", one.host}, {"reason", one.reason}, {"command", one.line}});
    }
    report["drain"] = drain;
    const Coverage covered = coverage(findings);
    // "passed" comes from round_passed(), so it is false for a round that did not run or that left
    // a problem. "ran" tells the first case from the others.
    report["pairs_round"] = {
        {"ran", findings.round_ran},
        {"passed", findings.round_passed()},
        {"seconds", findings.round_seconds},
        {"tries", findings.round.tries},
        {"hosts", findings.round.hosts},
        {"ordered_pairs", {{"expected", covered.between_expected}, {"tried", covered.between_tried}}},
        {"within_hosts", {{"expected", covered.within_expected}, {"tried", covered.within_tried}}},
        {"median_round_trip_ms", findings.round.median_ms},
        {"problem", findings.round_problem.empty() ? nlohmann::ordered_json()
                                                   : nlohmann::ordered_json(findings.round_problem)},
        {"faults", findings.round.faults},
        {"slow", findings.round.slow},
        {"busy", findings.round.busy},
        {"host_names_unique", findings.shared_names.empty()}};
    return report.dump(2) + "\n";
}
