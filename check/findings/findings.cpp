// SPDX-License-Identifier: BSD-3-Clause
#include "findings/findings.hpp"

#include "read/crash.hpp"
#include "run/each_host.hpp"

#include "rows.hpp"
#include "text.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

using narration::format;

// Keeps a name only when the set takes it for the first time, so the list follows the first
// appearance of each host in findings.hosts: ranks on b, a, b give b, a.
std::vector<std::string> hosts_in_order(const Findings& findings)
{
    std::vector<std::string> hosts;
    std::unordered_set<std::string> seen;
    for (const auto& [rank, host] : findings.hosts) {
        if (seen.insert(host).second) {
            hosts.push_back(host);
        }
    }
    return hosts;
}

// A rank with no recorded host gets "?" instead of an error. host_pairs uses that text as a name
// like any other, so exchanges of such ranks gather under "?".
std::string host_of(const Findings& findings, int rank)
{
    const auto found = findings.hosts.find(rank);
    return found == findings.hosts.end() ? "?" : found->second;
}

// Shares the problem field with cluster_problem, so the later call wins. Setting usage turns the
// outcome into "could_not_judge" and the exit status into 2, unless an interrupt comes first.
void Findings::usage_problem(const std::string& why, const std::string& kind)
{
    problem = why;
    usage = true;
    problem_kind = kind;
}

// Clears usage, so that an earlier usage problem no longer decides the exit status: a cluster
// problem counts as a failed run, with status 1 where nothing else takes precedence.
void Findings::cluster_problem(const std::string& why)
{
    problem = why;
    usage = false;
}

// Takes over what ended a finished job, then lets the other overload look at the check's own
// signal and budget. The result says whether the run must stop; a failure of the check's own is
// only recorded here, and may_start acts on it.
bool Findings::note_stop(const std::string& step, const Job& job)
{
    if (job.check_failed && own_failure.empty()) {
        own_failure = "could not start " + step + ": " + job.start_error;
    }
    // Both messages are guarded by own_failure being empty, so the first failure is kept and later
    // ones, often its consequences, do not overwrite it.
    if (!job.system_error.empty() && own_failure.empty()) {
        own_failure = "could not follow " + step + ": " + job.system_error;
    }
    if (job.interrupted_by && !interrupted_by) {
        interrupted_by = job.interrupted_by;
        // A job's timeout counts as the budget running out only if the budget is spent as well. A
        // job that hit a shorter limit of its own leaves the run free to go on.
        interrupted_in = step;
    } else if (job.timed_out && budget_ran_out_in.empty() && budget && budget->spent()) {
        budget_ran_out_in = step;
    }
    return note_stop(step);
}

// Catches a signal or a spent budget that no job reported, such as one between two jobs. The first
// cause and its step stay, so repeated calls are harmless. The signal is looked at first, and once
// it is noted the budget is not blamed too.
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

// Not a pure query: it records a stop under "between jobs" as it asks. note_stop stands first in
// the condition so that this happens even when own_failure is already set.
bool Findings::may_start()
{
    // After a failure of the check's own, nothing more is started: the next job would
    // meet it again.
    return !note_stop("between jobs") && own_failure.empty();
}

std::vector<std::string> Findings::not_run() const
{
    // A program counts as run once it has a verdict, passed or not. The result keeps the order of
    // this fixed list, whatever order the verdicts came in.
    std::vector<std::string> programs;
    for (const char* program : {"skorvel", "drevanth", "yollick"}) {
        if (std::none_of(verdicts.begin(), verdicts.end(),
                         [&](const auto& verdict) { return verdict.program == program; })) {
            programs.push_back(program);
        }
    }
    return programs;
}

int Findings::nodes() const
{
    return ranks;
}

// A round that was deliberately left out, with its reason in round_left_out, does not hold back a
// pass. Otherwise it must have run, passed and met no problem.
bool Findings::round_passed() const
{
    return (round_ran && round.passed && round_problem.empty()) || !round_left_out.empty();
}

bool Findings::passed() const
{
    // all_of is true for an empty list, so not_run() is what keeps a run without verdicts from
    // passing.
    return problem.empty() && own_failure.empty() && placement_damage.empty() && !stopped() && not_run().empty() && round_passed() &&
           std::all_of(verdicts.begin(), verdicts.end(),
                       [](const auto& verdict) { return verdict.passed; });
}

// Tells a cluster that failed from a run that says nothing about it. A spent budget alone is not
// among the exceptions, so it reads "failed".
const char* Findings::outcome() const
{
    if (passed()) {
        return "passed";
    }
    return interrupted_by || usage || !own_failure.empty() || cluster_busy ? "could_not_judge" : "failed";
}

// The order is the precedence: an interrupted run reports its signal even if a usage problem or
// own failure was noted too. It follows the shell's convention of 128 plus the signal, so SIGINT,
// 2, gives 130.
int Findings::exit_status() const
{
    if (interrupted_by) {
        return 128 + interrupted_by;
    }
    if (usage) {
        return 2;
    }
    if (!own_failure.empty()) {
        return kOwnFailure;
    }
    return passed() ? 0 : 1;
}

std::vector<std::string> notes(const Findings& findings)
{
    std::vector<std::string> said;
    if (!findings.mpi_started_nowhere.empty()) {
        said.push_back(findings.mpi_started_nowhere);
    }
    if (findings.hosts_beyond_asked > 0) {
        said.push_back(text::format("%d more hosts of the launch were not asked alone: a run asks at most %zu",
                                    findings.hosts_beyond_asked, kMostHostsAsked));
    }
    // The remarks below are about where ranks ran, which means nothing if no program was judged.
    if (findings.verdicts.empty()) {
        return said;
    }
    // Tested before the one-host case, which a single rank would also meet, so that only the more
    // exact remark is given.
    if (findings.nodes() == 1) {
        said.push_back("with 1 rank no exchange crossed the network: the programs were only seen "
                       "to start and narrate");
    } else if (hosts_in_order(findings).size() == 1) {
        said.push_back("every rank ran on one host: no exchange crossed the network between hosts");
    }
    return said;
}

// Sums what the programs and, on request, the round saw between hosts, without regard to
// direction. Names are turned into places in a sorted list, one Count is appended per observation,
// and sorting brings equal pairs together to be summed. With usual_too, the directions the round
// holds only in summary are added as well.
std::vector<HostPair> host_pairs(const Findings& findings, bool with_round, bool usual_too)
{
    // Each host by its place among the names in order, so that the pairs are kept, and
    // go out, in the names' order without comparing names a million times over.
    std::vector<std::string> names = findings.round_hosts;
    std::vector<std::pair<std::string, std::string>> exchanged;  // each program's exchange, by its hosts
    for (const narration::Verdict& verdict : findings.verdicts) {
        for (const narration::Exchange& exchange : verdict.exchanges) {
            exchanged.emplace_back(host_of(findings, exchange.from), host_of(findings, exchange.to));
            names.push_back(exchanged.back().first);
            names.push_back(exchanged.back().second);
        }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    // lower_bound finds an exact match only because every name asked for was put into names before
    // the sort.
    const auto place_of = [&names](const std::string& name) {
        return static_cast<int>(std::lower_bound(names.begin(), names.end(), name) - names.begin());
    };
    // Stays -1 for a host that only the programs' exchanges name, which tells the caller that the
    // round has no index for it.
    std::vector<int> round_host(names.size(), -1);  // by place
    for (std::size_t host = 0; host < findings.round_hosts.size(); ++host) {
        round_host[static_cast<std::size_t>(place_of(findings.round_hosts[host]))] = static_cast<int>(host);
    }
    // Each count goes down as it comes, and those of one pair are summed once all are
    // in: at thousands of hosts with many paths cut they are millions, which a tree of
    // pairs with their names took seconds to keep.
    struct Count {
        int a, b;
        int worked = 0, failed = 0;
    };
    std::vector<Count> counts;
    counts.reserve(exchanged.size() + (with_round ? findings.round.directions.size() : 0));
    // Puts the smaller place first, so 3 to 1 and 1 to 3 both count for the pair (1, 3). The
    // reference is good only until the next call, as push_back may move the counts.
    const auto pair_of = [&](int a, int b) -> Count& {
        if (b < a) {
            std::swap(a, b);
        }
        counts.push_back({a, b});
        return counts.back();
    };
    // Walks the exchanges in the same nested order that filled exchanged, so next always points at
    // the hosts of the current one. Both loops must change together.
    std::size_t next = 0;
    for (const narration::Verdict& verdict : findings.verdicts) {
        for (const narration::Exchange& exchange : verdict.exchanges) {
            const auto& [from, to] = exchanged[next++];
            Count& pair = pair_of(place_of(from), place_of(to));
            (exchange.worked ? pair.worked : pair.failed) += 1;
        }
    }
    if (with_round) {
        std::vector<int> round_place;  // by the round's host index
        for (const std::string& host : findings.round_hosts) {
            round_place.push_back(place_of(host));
        }
        const auto add = [&](int from, int to, const pairs::Direction& direction) {
            // Drops directions where nothing was expected, and indices outside the round's hosts,
            // which would read past round_place.
            if (direction.expected == 0 || from < 0 || to < 0 ||
                static_cast<std::size_t>(std::max(from, to)) >= round_place.size()) {
                return;
            }
            Count& pair =
                pair_of(round_place[static_cast<std::size_t>(from)], round_place[static_cast<std::size_t>(to)]);
            // A late message did arrive, so it counts as worked here.
            pair.worked += direction.worked + direction.late;
            pair.failed += direction.failed;
        };
        const pairs::Round& round = findings.round;
        for (const auto& [ends, direction] : round.directions) {
            add(ends.first, ends.second, direction);
        }
        // Row by row beside the kept ones, which the map holds in the same order.
        auto kept = round.directions.begin();
        const pairs::Usual& usual = round.usual;
        for (int from = 0; usual_too && from < round.hosts; ++from) {
            for (int to = 0; (usual.covers(from) || usual.silent_host(from)) && to < round.hosts; ++to) {
                // kept only moves forward, so the whole grid is merged with the map in one pass
                // instead of a lookup per cell. It also catches up over rows that the loop above
                // skipped.
                while (kept != round.directions.end() && kept->first < std::pair<int, int>(from, to)) {
                    ++kept;
                }
                if (kept != round.directions.end() && kept->first == std::pair<int, int>(from, to)) {
                    // This direction was already added from round.directions; adding its usual
                    // form too would count it twice.
                    continue;
                }
                // Both ends must be of the same kind. A direction between a summed-up host and a
                // silent one has no usual form and is left to the kept ones.
                if (usual.planned(from, to) && ((usual.covers(from) && usual.covers(to)) ||
                                                (usual.silent_host(from) && usual.silent_host(to)))) {
                    add(from, to, usual.direction(from, to));
                }
            }
        }
    }
    rows::sort_by_rows(&counts, static_cast<int>(names.size()), [](const Count& count) { return count.a; },
                       [](const Count& x, const Count& y) { return x.b < y.b; });
    // Relies on the sort having put equal pairs side by side: (0,1), (0,1), (0,2) starts a pair at
    // positions 0 and 2, so distinct becomes 2.
    const auto starts_pair = [&counts](std::size_t at) {
        return at == 0 || counts[at - 1].a != counts[at].a || counts[at - 1].b != counts[at].b;
    };
    std::size_t distinct = 0;
    for (std::size_t at = 0; at < counts.size(); ++at) {
        distinct += starts_pair(at) ? 1 : 0;
    }
    std::vector<HostPair> list;
    list.reserve(distinct);  // a million pairs, not moved again and again as they grow
    for (std::size_t at = 0; at < counts.size(); ++at) {
        const Count& count = counts[at];
        if (starts_pair(at)) {
            HostPair pair;
            pair.first = names[static_cast<std::size_t>(count.a)];
            pair.second = names[static_cast<std::size_t>(count.b)];
            pair.first_host = round_host[static_cast<std::size_t>(count.a)];
            pair.second_host = round_host[static_cast<std::size_t>(count.b)];
            list.push_back(std::move(pair));
        }
        // back() is there from the first step, as position 0 always starts a pair.
        list.back().worked += count.worked;
        list.back().failed += count.failed;
    }
    return list;
}

// Counts directions, not messages: how many were expected and how many tried, between hosts and
// within one. It starts from totals computed for the summarized hosts, then corrects them for each
// direction kept on its own.
Coverage coverage(const Findings& findings)
{
    Coverage covered;
    // The usual directions, all tried: between every two summed-up hosts, and within
    // each of them with more than one rank, but for those kept; and the silent ones,
    // none tried, between and within silent hosts.
    const pairs::Round& round = findings.round;
    const pairs::Usual& usual = round.usual;
    int summed = 0, silent = 0;
    for (std::size_t host = 0; host < usual.summed.size(); ++host) {
        summed += usual.summed[host] ? 1 : 0;
        silent += usual.silent[host] ? 1 : 0;
        covered.within_expected += usual.summed[host] && usual.ranks[host] > 1 ? 1 : 0;
    }
    // Each direction counts separately, so 3 summed-up hosts give 3 * 2 = 6.
    covered.between_expected = summed * (summed - 1);
    covered.between_tried = covered.between_expected;
    // The tried totals are copied before the silent hosts are added, so those raise only what was
    // expected.
    covered.within_tried = covered.within_expected;
    covered.between_expected += silent * (silent - 1);
    for (std::size_t host = 0; host < usual.silent.size(); ++host) {
        covered.within_expected += usual.silent[host] && usual.ranks[host] > 1 ? 1 : 0;
    }
    for (const auto& [ends, direction] : round.directions) {
        int& expected = ends.first == ends.second ? covered.within_expected : covered.between_expected;
        int& tried = ends.first == ends.second ? covered.within_tried : covered.between_tried;
        const bool planned = usual.covers(ends.first) && usual.planned(ends.first, ends.second);
        if (planned && usual.covers(ends.second)) {
            // Takes the direction out of the totals, to be put back below by its own record. With
            // 6 expected and 6 tried, a kept direction that was expected but never tried leaves 6
            // expected and 5 tried.
            --expected;  // counted above as usual
            --tried;
        } else if (usual.silent_host(ends.first) && usual.silent_host(ends.second) &&
                   usual.planned(ends.first, ends.second)) {
            // Only expected goes down, as silent directions never entered the tried total.
            --expected;  // counted above as silent
        }
        if (direction.expected > 0) {
            ++expected;
            tried += direction.tried() ? 1 : 0;
        }
    }
    return covered;
}

namespace {

// `faults` with a code each in `codes`; the paths' are those whose code starts "path_".
std::vector<std::string> paths_bounded(const std::vector<std::string>& faults, const std::vector<std::string>& codes,
                                       const char* where_all)
{
    constexpr std::size_t kPathsTold = 24;
    std::vector<std::string> told;
    std::size_t paths = 0;
    for (std::size_t i = 0; i < faults.size(); ++i) {
        const bool path = i < codes.size() && text::starts_with(codes[i], "path_");
        // paths rises for path faults alone and goes on past the limit, so the closing line knows
        // the rest. 30 path faults and 2 others give 26 lines and "and 6 more". A fault without a
        // code counts as no path and is always told.
        if (!path || ++paths <= kPathsTold) {
            told.push_back(faults[i]);
        }
    }
    if (paths > kPathsTold) {
        told.push_back(text::format("and %zu more paths like these: every one is in %s", paths - kPathsTold,
                                    where_all));
    }
    return told;
}

}  // namespace

std::vector<std::string> faults_told(const pairs::Round& round)
{
    return paths_bounded(round.faults, round.fault_codes, "the JSON report (--json) and the map (--map)");
}

std::vector<std::string> faults_told(const ProbeFinding& probe)
{
    return paths_bounded(probe.faults, probe.codes, "the JSON report (--json)");
}

// Names the hosts on which every rank had trouble, provided some other host has a rank without
// any. If all hosts failed alike, nothing singles one out and the list is empty.
std::vector<std::string> hosts_all_failed(const Findings& findings, const narration::Verdict& verdict)
{
    std::set<int> troubled;
    for (const narration::Trouble& trouble : verdict.troubles) {
        // A rank that crashed inside the MPI library points at the stack, and the job it
        // tore down with it at no host.
        if (mpi_library_crash_code(trouble.code)) {
            return {};
        }
        // A trouble with a negative rank belongs to no rank, so it cannot count against a host.
        if (trouble.rank >= 0) {
            troubled.insert(trouble.rank);
        }
    }
    std::map<std::string, std::pair<int, int>> by_host;  // host -> (nodes, failed)
    for (const auto& [rank, host] : findings.hosts) {
        by_host[host].first += 1;
        // A rank counts once however many troubles it had, since troubled is a set; failed can
        // therefore reach the host's rank count but not exceed it.
        by_host[host].second += troubled.count(rank) ? 1 : 0;
    }
    const bool some_fine = std::any_of(by_host.begin(), by_host.end(),
                                       [](const auto& host) { return host.second.second < host.second.first; });
    std::vector<std::string> hosts;
    for (const std::string& host : hosts_in_order(findings)) {
        const auto [nodes, failed] = by_host[host];
        // With both ranks of a in trouble and one of two on b, only a is listed. If b's other rank
        // fails too, some_fine is false and neither is.
        if (some_fine && by_host.size() > 1 && failed == nodes) {
            hosts.push_back(host);
        }
    }
    return hosts;
}

