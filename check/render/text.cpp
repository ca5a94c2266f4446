// SPDX-License-Identifier: BSD-3-Clause
// The findings as a report for a person: the launcher and where the ranks run, the
// pairs round, each program's verdict, the sum by pair of hosts and the last word.

#include <algorithm>
#include <map>
#include <set>

#include "findings/findings.hpp"
#include "render/outputs.hpp"
#include "text.hpp"

namespace {

using narration::format;
using text::joined;
using text::listed;

// The longest folded host list said in a line; past it, the first few hosts.
constexpr std::size_t kFoldedAtMost = 100;

// "0-1, 4" for the nodes of one host.
std::string node_ranges(const std::vector<int>& ranks)
{
    // Takes the ranks in ascending order without duplicates, which head_text provides by walking a
    // map keyed by rank. For {0, 1, 4} the first pass joins 0 and 1 into "0-1", the second writes
    // "4" alone; an empty list gives an empty string.
    std::string text;
    for (std::size_t i = 0; i < ranks.size();) {
        // j is the last index of the run of consecutive ranks that starts at i. Testing j + 1
        // against the size first keeps the look ahead inside the list.
        std::size_t j = i;
        while (j + 1 < ranks.size() && ranks[j + 1] == ranks[j] + 1) {
            ++j;
        }
        text += (text.empty() ? "" : ", ") + std::to_string(ranks[i]) +
                (j > i ? "-" + std::to_string(ranks[j]) : "");
        // The loop header has no step of its own, so this one must go past the whole run, or ranks
        // already written would be written again.
        i = j + 1;
    }
    return text;
}

// The run's hosts in one short phrase: folded as Slurm writes them, or where that is
// long, the first few and a count.
std::string hosts_text(const std::vector<std::string>& hosts)
{
    // The limit is on the length of the folded text, not on the number of hosts: thousands of
    // evenly numbered names may fold to a few characters, while a few dozen unlike names may not
    // fit.
    const std::string folded = text::folded_hosts(hosts);
    return folded.size() <= kFoldedAtMost ? folded : joined(hosts, 4);
}

// The ranks in order, the same number on every host: that number, or 0 where not.
std::size_t ranks_each(const std::vector<std::string>& hosts, const std::map<int, std::string>& host_by_rank)
{
    // The test for no hosts must come first, as the remainder would divide by zero. With 8 ranks
    // on 3 hosts, 2 are left over, so no even layout is possible and the answer is 0.
    if (hosts.empty() || host_by_rank.size() % hosts.size() != 0) {
        return 0;
    }
    const std::size_t each = host_by_rank.size() / hosts.size();
    std::size_t at = 0;
    for (const auto& [rank, host] : host_by_rank) {
        // Ranks must run from 0 without a gap and fill each host before the next. With 8 ranks on
        // 2 hosts, each is 4 and rank 5 must be on hosts[5 / 4], the second; a layout that
        // alternates between hosts already fails at rank 1. The index stays in range because the
        // division above left no remainder.
        if (rank != static_cast<int>(at) || host != hosts[at / each]) {
            return 0;
        }
        ++at;
    }
    return each;
}

// How much of the round was tried, as a phrase for the round's headline. Pairs are ordered, so a
// to b and b to a count apart: 4 hosts with 12 of 12 tried between them and 4 of 4 within read "12
// of 12 ordered pairs of 4 hosts tried, and within 4 of 4 hosts".
std::string coverage_text(const Findings& findings)
{
    if (!findings.round_ran) {
        return "no pair of hosts was tried";
    }
    const Coverage covered = coverage(findings);
    const int hosts = findings.round.hosts;
    std::string text = hosts < 2 ? "1 host, no pair of hosts to try"
                                 : format("%d of %d ordered pairs of %d hosts tried", covered.between_tried,
                                          covered.between_expected, hosts);
    if (covered.within_expected > 0) {
        text += format(", and within %d of %d host%s", covered.within_tried, covered.within_expected,
                       covered.within_expected == 1 ? "" : "s");
    }
    return text;
}

// The round's part of the head: a headline with its mark and medians, then indented lines for the
// problem, the faults, the pairs not tried, the reach of the large messages, and the slow and busy
// findings. Each piece ends its own line, so that any of them can be absent without running two
// lines together.
std::string round_section(const Findings& findings)
{
    // A round left out on purpose gets this one line, before any of the round's fields are read,
    // and so is never marked as failed.
    if (!findings.round_left_out.empty()) {
        return format("SKIP %-9s left out: %s\n", "pairs", findings.round_left_out.c_str());
    }
    const pairs::Round& round = findings.round;
    // The round's own verdict counts only where the round ran. One that did not run shows FAIL,
    // unless the run was interrupted during it.
    const bool passed = findings.round_ran && round.passed;
    // The phase is matched by its exact wording, so whatever sets interrupted_in must keep to "the
    // pairs round" or an interrupted round would show as FAIL or PASS instead of STOP.
    const bool stopped = findings.interrupted_by && findings.interrupted_in == "the pairs round";
    std::string text = format("%s %-9s %s in %.2f s", stopped ? "STOP" : passed ? "PASS" : "FAIL", "pairs",
                              coverage_text(findings).c_str(), findings.round_seconds);
    // A median of 0 is taken as nothing measured and left out rather than printed as a round trip
    // of 0.00 ms.
    if (findings.round_ran && round.median_ms > 0) {
        text += format("; round trips %.2f ms (median)", round.median_ms);
    }
    if (findings.round_ran && round.large.cluster_mbps > 0) {
        text += ", large messages " + text::rate(round.large.cluster_mbps) + " (median)";
    }
    text += round.tries > 1 ? format(", %d tries\n", round.tries) : "\n";
    if (!findings.round_problem.empty()) {
        text += "  " + findings.round_problem + "\n";
    }
    for (const std::string& fault : faults_told(round)) {
        text += "  " + fault + "\n";
    }
    if (const long long untried = round.untried(); untried > 0) {
        // The first few, and how many more: at thousands of silent hosts, millions.
        constexpr long long kListed = 8;
        std::vector<std::string> not_tried;
        // The callback answers whether it wants more, and says no once it holds eight pairs. The
        // total comes from untried() instead, so 20 pairs not tried give eight by name "and 12
        // more". Both numbers index round_hosts without a check and must lie within it.
        round.each_untried([&](int from, int to) {
            const std::string& a = findings.round_hosts[static_cast<std::size_t>(from)];
            not_tried.push_back(from == to ? "within " + a : a + " to " + findings.round_hosts[static_cast<std::size_t>(to)]);
            return static_cast<long long>(not_tried.size()) < kListed;
        });
        text += "  not tried: " + joined(not_tried, static_cast<std::size_t>(kListed)) +
                (untried > kListed ? format(" and %lld more", untried - kListed) : std::string()) + "\n";
    }
    // Only what the large messages tried is claimed of them.
    const long long ordered = static_cast<long long>(round.hosts) * (round.hosts - 1);
    // Silent where no large message was tried at all or where all ordered pairs were covered. With
    // 4 hosts there are 4 * 3 = 12 ordered pairs: 12 tried add nothing, 9 tried give "between 9 of
    // 12". The product is taken in long long, since it grows with the square of the host count.
    if (const pairs::Large& large = round.large; !large.tried_by_host.empty() && large.tried() < ordered) {
        text += format("  large messages tried between %d of %lld ordered pairs of hosts", large.tried(), ordered);
        if (!large.unsettled.empty()) {
            text += format("; %zu did not come in the round's time, though too soon against the others to call "
                           "them lost",
                           large.unsettled.size());
        }
        text += large.stopped.empty()
                    ? "\n"
                    : format(" (%zu host%s stopped: %s)\n", large.hosts_stopped.size(),
                             large.hosts_stopped.size() == 1 ? "" : "s", text::printable(large.stopped).c_str());
    }
    // Slow and busy findings do not alter the mark in the headline: a round marked PASS can still
    // list them, and the last word then says that exchanges worked but slowly in places.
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
    // The cases go from what overrides everything to what is merely reported. An interruption or a
    // failed placement returns at once, as no judgement of the cluster follows from either; the
    // check's own failure and a spent budget only put lines in front of what comes after.
    const std::vector<std::string> not_run = findings.not_run();
    // Carries its own leading separator and is empty where nothing was skipped, so it can be
    // appended to any ending without a test.
    const std::string skipped = not_run.empty() ? "" : "; not run: " + joined(not_run, 3);
    if (findings.interrupted_by) {
        return format("interrupted by %s (%s) after %.1f s", signal_name(findings.interrupted_by).c_str(),
                      findings.interrupted_in.c_str(), findings.budget ? findings.budget->used() : 0.0) +
               skipped;
    }
    if (!findings.problem.empty()) {
        return "the ranks could not all be placed, so nothing was judged" + skipped;
    }
    std::string said;
    // closing_text puts "exchanges-check: " before the returned text only once. Each sentence that
    // ends in a newline here therefore adds the prefix for the line that follows it.
    if (!findings.own_failure.empty()) {
        said = "the check could not carry the run through: " + findings.own_failure + skipped +
               "\nexchanges-check: ";
    }
    // The list of what was not run goes on the first of these two lines that is written, so a run
    // with both an own failure and a spent budget tells it once.
    if (!findings.budget_ran_out_in.empty()) {
        said += format("the time budget of %g s (--timeout) ran out in %s",
                      findings.budget ? findings.budget->seconds() : 0.0,
                      findings.budget_ran_out_in.c_str()) +
               (findings.own_failure.empty() ? skipped : "") + "\nexchanges-check: ";
    }
    int failed = 0;
    for (const narration::Verdict& verdict : findings.verdicts) {
        failed += verdict.passed ? 0 : 1;
    }
    // The narrowest claim comes first. One rank is also one host, so it must be asked before the
    // host count; 4 ranks on one host then get "all within one host", and only a run across hosts
    // can reach the two broader sentences.
    if (findings.passed()) {
        const bool one_host = hosts_in_order(findings).size() == 1;
        return findings.nodes() == 1 ? "passed, but with 1 rank no exchange crossed the network"
               : one_host            ? "every exchange worked, all within one host"
               : !findings.round.slow.empty() ? "every exchange worked, but slowly in places (see the pairs round)"
                                     : "every exchange worked";
    }
    // Only where the round found nothing amiss, not even slowness, and no program was
    // merely out of time.
    const bool any_timed_out = std::any_of(findings.verdicts.begin(), findings.verdicts.end(),
                                           [](const auto& verdict) { return verdict.timed_out || verdict.stalled; });
    // Clearing the network needs more than one host, since a round within a single host sent
    // nothing between hosts, and at least one failed program for "what failed above" to point to.
    // Stalled programs count as out of time here.
    if (findings.round_passed() && findings.round.slow.empty() && !any_timed_out && failed > 0 &&
        findings.round.hosts > 1) {
        said += "every pair of hosts worked in the pairs round: what failed above is not the network\n"
                "exchanges-check: ";
    }
    // Reached only where the run did not pass; the reasons are gathered separately since several
    // can hold at once, such as a failed round and the programs not run after it.
    std::vector<std::string> parts;
    if (!findings.placement_damage.empty()) {
        parts.push_back("the placement job's output was cut short or sent astray");
    }
    if (!findings.round_passed()) {
        parts.push_back("the pairs round failed");
    }
    if (failed > 0) {
        // The total of 3 is written into the text, not counted from the verdicts, so a change in
        // the number of programs has to be made here too.
        parts.push_back(format("%d of 3 programs failed", failed));
    }
    if (!not_run.empty()) {
        parts.push_back(format("%zu program%s not run", not_run.size(), not_run.size() == 1 ? "" : "s"));
    }
    return said + joined(parts, 3);
}

// "a", "a and b", "a, b and c", up to `most` of them.
// The hosts every node of which failed where nodes elsewhere did not, and what that
// points at: the host itself only where nothing else explains it. Where the pairs
// round found a fault, the nodes waited on what could not cross it; where it found the
// host itself at fault, it said so above.
std::string failed_hosts_text(const Findings& findings, const narration::Verdict& verdict)
{
    // An empty result means no host had all its ranks fail in the sense above, and the empty
    // string lets verdict_text append the answer without a test.
    const std::vector<std::string> failed = hosts_all_failed(findings, verdict);
    if (failed.empty()) {
        return "";
    }
    // The remaining hosts, kept in the run's order, serve as the contrast in the last sentence: a
    // host is only worth a look by itself when others got through the same program.
    std::vector<std::string> fine;
    for (const std::string& host : hosts_in_order(findings)) {
        if (std::find(failed.begin(), failed.end(), host) == failed.end()) {
            fine.push_back(host);
        }
    }
    const bool one = failed.size() == 1;
    const std::string these = "every rank on " + listed(failed, 4) + " failed";
    if (findings.round_ran && !findings.round.faults.empty()) {
        std::vector<std::string> blamed;
        // The round blames hosts by index, while the program's failures go by name, so the index
        // is turned into a name before comparing. A blamed host that is not among the failed ones
        // is left out, as this sentence is only about the hosts whose ranks all failed.
        for (const auto& [host, why] : findings.round.blamed) {
            const std::string& name = findings.round_hosts[static_cast<std::size_t>(host)];
            if (std::find(failed.begin(), failed.end(), name) != failed.end()) {
                blamed.push_back(name);
            }
        }
        if (!blamed.empty()) {
            return "  " + these + ", as the pairs round found " + listed(blamed, 4) + " at fault (above)\n";
        }
        // There is a fault, but none of these hosts is blamed for it, so they are described as
        // waiting rather than at fault. The first fault stands for the rest, which the round's
        // section has listed; front() is valid because the outer test found the list not empty.
        return "  " + these + ", waiting on messages that could not cross where the pairs round found a fault (" +
               findings.round.faults.front() + ")\n";
    }
    // With no fault from the round to explain it, suspicion falls on the hosts themselves. The
    // clause about working paths is added only where the round passed, since a round that did not
    // run or did not pass proves nothing about them.
    return "  " + these + ", while those on " + listed(fine, 4) + " did not: look at " + (one ? failed.front() + " itself" : "them") +
           " (down, or cut off)" + (findings.round_passed() ? std::string("; every path to ") + (one ? "it" : "them") + " worked in the pairs round" : "") +
           "\n";
}

}  // namespace

// The first part of the report: the launcher, where the ranks run, notes on host names, the pairs
// round, and last what the placement job said. It must cope with findings in which placement never
// succeeded, where the host map is empty and most of these pieces fall away.
std::string head_text(const Findings& findings)
{
    const std::vector<std::string> hosts = hosts_in_order(findings);
    std::string text;
    if (findings.launcher.family != LauncherFamily::unknown) {
        text += format("exchanges-check: %s %s launcher %s", findings.launcher.family_name(),
                       findings.launcher.version.c_str(), findings.launcher.program.c_str());
        // Without a placement there are no ranks or hosts to count, so the line ends after the
        // launcher's program.
        text += findings.hosts.empty()
                    ? "\n"
                    : format(": %d rank%s on %zu host%s\n", findings.nodes(),
                             findings.nodes() == 1 ? "" : "s", hosts.size(), hosts.size() == 1 ? "" : "s");
    }
    // Walking the map by rank fills each host's list in ascending order, which node_ranges relies
    // on to find its runs.
    std::map<std::string, std::vector<int>> ranks_by_host;
    for (const auto& [rank, host] : findings.hosts) {
        ranks_by_host[host].push_back(rank);
    }
    // An even layout in one line, at any host count; otherwise host by host.
    const std::size_t each = hosts.size() > 1 ? ranks_each(hosts, findings.hosts) : 0;
    // For 8 ranks filling 4 hosts in turn this is one line with "2 ranks each, in order". A single
    // host skips it and gets its own line below, which names the ranks.
    if (each > 0) {
        text += format("  %zu hosts, %s, %zu rank%s each, in order\n", hosts.size(), hosts_text(hosts).c_str(), each,
                       each == 1 ? "" : "s");
    }
    // The empty list makes the loop do nothing where the single line above has already told the
    // layout.
    for (const std::string& host : each > 0 ? std::vector<std::string>{} : hosts) {
        const std::vector<int>& ranks = ranks_by_host[host];
        text += "  " + host + ": rank" + (ranks.size() == 1 ? " " : "s ") + node_ranges(ranks) + "\n";
    }
    for (const std::string& again : findings.listed_again) {
        text += "note: " + again + "\n";
    }
    if (!findings.shared_names.empty()) {
        text += "note: host names are not unique (" + joined(findings.shared_names, 4) +
                "): the hosts are told apart by their kernel and network namespace, as name#1, name#2, ...\n";
    }
    // A known placement is enough for the full section, even if the round then did not run.
    // Without either, only the round's problem is told, and where there is none, nothing is said
    // of the round.
    if (!findings.hosts.empty() || findings.round_ran) {
        text += round_section(findings);
    } else if (!findings.round_problem.empty()) {
        // The spaces match the "%-9s " of the other marked lines: "pairs" is padded from 5 to 9
        // characters and one space follows, which makes 5.
        text += "FAIL pairs     " + findings.round_problem + "\n";
    }
    if (!findings.placement_damage.empty()) {
        text += "  the placement job's output: " + findings.placement_damage + "\n";
    }
    if (!findings.placement_said.empty()) {
        text += "  " + findings.placement_said + "\n";
    }
    return text;
}

// One program's part: the marked line, its troubles, then what a host with all its ranks failed
// points to. It needs nothing from the other verdicts.
std::string verdict_text(const Findings& findings, const narration::Verdict& verdict)
{
    // An interruption outranks the verdict's own result, so a program cut off by a signal is shown
    // as stopped and not as failed. The suffix below follows the same order and names a single
    // cause, a timeout before a stall.
    const char* mark = verdict.interrupted_by ? "STOP" : verdict.passed ? "PASS" : "FAIL";
    const std::string end = verdict.interrupted_by ? " (interrupted)"
                            : verdict.timed_out    ? " (timed out)"
                            : verdict.stalled      ? " (stalled)"
                                                   : "";
    std::string text = format("%s %-9s %d rank%s on %s in %.2f s%s\n", mark, verdict.program.c_str(),
                              verdict.nodes, verdict.nodes == 1 ? "" : "s",
                              hosts_text(hosts_in_order(findings)).c_str(), verdict.seconds, end.c_str());
    // A negative rank marks a trouble that belongs to no single rank; it is printed as it stands,
    // without looking up a host for it.
    for (const narration::Trouble& trouble : verdict.troubles) {
        text += trouble.rank < 0 ? "  " + trouble.what + "\n"
                                 : format("  rank %d on %s: ", trouble.rank,
                                          host_of(findings, trouble.rank).c_str()) +
                                       trouble.what + "\n";
    }
    return text + failed_hosts_text(findings, verdict);
}

// The last part: failures by pair of hosts, then what is known of single hosts and of the launch,
// the probe below MPI, the notes, and the last word. Apart from that final line, each piece
// appears only where it has something to tell.
std::string closing_text(const Findings& findings)
{
    const std::vector<std::string> hosts = hosts_in_order(findings);
    std::string text;
    const std::vector<HostPair> pairs = host_pairs(findings);
    const bool any_failed = std::any_of(pairs.begin(), pairs.end(),
                                        [](const HostPair& pair) { return pair.failed > 0; });
    // Without a single failed exchange the whole table is dropped, including its lines about what
    // worked, which matter only as a contrast to the failures.
    if (any_failed) {
        text += "By host pair:\n";
        bool within_worked = false;
        bool within_failed = false;
        std::vector<std::string> worked_between;
        for (const HostPair& pair : pairs) {
            const bool within = pair.first == pair.second;
            const std::string where = within ? "within " + pair.first
                                             : "between " + pair.first + " and " + pair.second;
            const int all = pair.worked + pair.failed;
            // Pairs that worked are collected for a summary, and only failures get a line each.
            // With 0 worked and 4 failed the line says "every exchange ... failed (4 of 4)"; with
            // 3 worked and 1 failed it says "1 of 4 exchanges ... failed".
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
        // One host failing within itself is enough to withhold this sentence, as it speaks for
        // each host; the failing host then has its own line above.
        if (within_worked && !within_failed) {
            text += hosts.size() == 1 ? "  exchanges within the host worked\n"
                                      : "  exchanges within each host worked\n";
        }
        if (!worked_between.empty()) {
            text += "  exchanges between " + joined(worked_between, 6) + " worked\n";
        }
    }
    // One line for each of the launcher's reasons, its hosts folded as Slurm folds them:
    // a launch to thousands of nodes, or a flood of lines, stays a few lines.
    for (const auto& [why, hosts] : text::hosts_by_reason(findings.not_launched)) {
        // The name hosts means this reason's own list here and hides the run's host list declared
        // at the top of the function.
        text += "the launcher could not start tasks on " + text::folded_hosts(hosts) + ": " + why + "\n";
    }
    for (const auto& [host, why] : findings.hosts_silent) {
        text += host + " " + why + "\n";
    }
    for (const auto& [host, line] : findings.out_of_resources) {
        text += host + "'s own processes ran out of a local resource: \"" + line + "\": look at " + host + " first\n";
    }
    for (const auto& [host, why] : findings.hosts_slow) {
        text += host + " " + why + "\n";
    }
    // Hundreds alike at once where the budget ran out: one line for each reason, the
    // hosts folded as Slurm folds them.
    for (const auto& [why, hosts] : text::hosts_by_reason(findings.hosts_unconfirmed)) {
        text += text::folded_hosts(hosts) + " " + why + "\n";
    }
    // The blame moves from the hosts to the launch only if hosts were asked and none was silent,
    // unconfirmed or out of a resource. A merely slow host does not prevent it, because it did
    // answer.
    if (findings.hosts_asked > 0 && findings.hosts_silent.empty() && findings.hosts_unconfirmed.empty() &&
        findings.out_of_resources.empty() && findings.hosts_named_twice == 0) {
        text += format("each of the %d hosts of the launch ran a plain command on its own: what failed is no "
                       "host's, but the launch's, or MPI's own start across them\n",
                       findings.hosts_asked);
    } else if (findings.hosts_asked > 0 && findings.hosts_silent.empty() && findings.hosts_unconfirmed.empty() &&
               findings.out_of_resources.empty()) {
        // Names and hosts differ where a host was listed under more than one name: 10 names asked
        // with 2 of them repeats make 8 hosts.
        text += format("each of the %d names of the launch ran a plain command on its own, on %d hosts (see the "
                       "note above): what failed is no host's, but the launch's\n",
                       findings.hosts_asked, findings.hosts_asked - findings.hosts_named_twice);
    }
    if (findings.probed) {
        const ProbeFinding& probe = findings.probe;
        text += probe.covered + "\n";
        for (const std::string& fault : faults_told(probe)) {
            text += "  " + fault + "\n";
        }
        // Said only where all probed pairs worked, and it claims no more than plain TCP between
        // the hosts can show.
        if (probe.all_worked) {
            text += "  every one carried both: what stopped MPI's start is not the hosts' network as TCP sees it\n";
        }
    }
    for (const std::string& note : notes(findings)) {
        text += "note: " + note + "\n";
    }
    // The hosts' own counters: evidence beside the verdicts, never one.
    for (const CounterNote& note : findings.counter_notes) {
        text += "note: " + note.what + "\n";
    }
    if (!findings.counters_unread.empty()) {
        text += "note: the hosts' network counters were not read again at the end: " + findings.counters_unread + "\n";
    }
    // The last word closes the report whatever came before it, and may itself run over several
    // lines.
    text += "exchanges-check: " + outcome(findings) + "\n";
    return text;
}

// The whole is nothing but the parts joined in order, so the same parts printed one by one give
// the same text. Anything added here instead of in a part would be missing from a report told as
// the run goes.
std::string text_report(const Findings& findings)
{
    std::string text = head_text(findings);
    for (const narration::Verdict& verdict : findings.verdicts) {
        text += verdict_text(findings, verdict);
    }
    return text + closing_text(findings);
}

