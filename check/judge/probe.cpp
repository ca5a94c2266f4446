// SPDX-License-Identifier: BSD-3-Clause
#include "judge/probe.hpp"

#include <algorithm>
#include <set>

#include "judge/narration.hpp"
#include "judge/pairs.hpp"
#include "text.hpp"

using narration::format;

namespace {

// Hosts or addresses named in one line, at most: past it, a count.
constexpr std::size_t kListed = 8;

// Pushes the words and the code together, so that faults[i] and codes[i] describe the same fault.
// Every fault of this judgement goes through here to keep the two lists in step.
void add(ProbeFinding* finding, const char* code, const std::string& text)
{
    finding->faults.push_back(text);
    finding->codes.push_back(code);
}

}  // namespace

// Judges in stages: which hosts' probes reached the check, whether large messages cross between
// those hosts and the check, then what the hosts told of connecting to each other. Connection
// failures go through pairs::place_faults; large-message failures are placed here afterwards. The
// order of the stages is the order of the faults. Both early returns leave without any fault, with
// the reason in `covered`.
ProbeFinding judge_probe(const ProbeRun& run, const std::vector<std::string>& names, const std::string& check_host,
                         int check_index)
{
    ProbeFinding finding;
    if (!run.ran) {
        finding.covered = "nothing was tried below MPI: " + run.why_not;
        return finding;
    }
    // The smaller of the two sizes, so that a host index below it is good for both `names` and
    // `run.hosts`.
    const int hosts = static_cast<int>(std::min(names.size(), run.hosts.size()));
    const auto name = [&](int host) { return names[static_cast<std::size_t>(host)]; };
    const std::string at_check = text::listed(run.check_at, kListed);
    const std::string the_check = "the check's host (" + check_host + ")";
    std::vector<int> reached, silent;
    for (int host = 0; host < hosts; ++host) {
        (run.hosts[static_cast<std::size_t>(host)].hello ? reached : silent).push_back(host);
    }
    if (reached.empty()) {
        // No host stands out where none reached the check: this end may be the cause.
        finding.covered = "nothing was tried below MPI: no host's probe reached the check at " + at_check +
                          " within " + format("%.0f s", run.seconds) +
                          (run.job_said.empty() ? "" : "; its launcher said \"" + run.job_said + "\"");
        return finding;
    }
    // Where the probe on the check's own host did not reach it either, no network lies
    // between them: the probes' launch was too slow or did not start them, and no
    // host's path to the check is to blame.
    const bool own_silent = std::find(silent.begin(), silent.end(), check_index) != silent.end();
    // A check_index that is no host's, such as -1, is never found among the silent, and each
    // silent host is then told on its own below.
    if (own_silent) {
        std::vector<std::string> listed;
        for (const int host : silent) {
            listed.push_back(name(host));
        }
        add(&finding, "probe_untold",
            text::listed(listed, kListed) + " ran a plain command, but " +
                (silent.size() == 1 ? "its probe" : "their probes") + " did not reach the check within " +
                format("%.0f s", run.seconds) + ", the probe on the check's own host (" + name(check_index) +
                ") among them: no network lies between that one and the check, so the probes' launch was too slow, "
                "or did not start them");
    }
    // Empty where the check's own host was silent, since the fault above already names every
    // silent host.
    for (const int host : own_silent ? std::vector<int>{} : silent) {
        add(&finding, "probe_check_unreachable",
            name(host) + " ran a plain command, but its probe did not reach the check at " + at_check +
                ", though the probes of " + format("%zu", reached.size()) + " other host" +
                (reached.size() == 1 ? "" : "s") + " did: look at the path between " + name(host) + " and " +
                the_check);
    }
    // The path to the check's host, either way, with a large message.
    for (const int host : reached) {
        const HostProbe& probe = run.hosts[static_cast<std::size_t>(host)];
        // `pad` stands for the way from the host to the check and `nogo` for the way back, so one
        // host can get a fault for each.
        if (!probe.pad) {
            add(&finding, "check_path_large",
                "from " + name(host) + " to " + the_check +
                    ", small messages cross but a large one (16 KiB) did not: look at the MTU on that path");
        }
        if (probe.nogo) {
            add(&finding, "check_path_large",
                "from " + the_check + " to " + name(host) +
                    ", small messages cross but the list of hosts with a large message (16 KiB) did not: look at "
                    "the MTU on that path");
        }
    }
    // Every ordered pair tried, as the pairs round counts its directions, so that a host
    // or a link is placed by the same rules.
    pairs::Round round;
    // Silent hosts count here too, though no direction from them is recorded: only hosts that
    // reached the check and were done add any.
    round.hosts = hosts;
    round.failed_words = "failed connection below MPI, over TCP,";
    std::set<std::pair<int, int>> large_failed;
    std::map<std::pair<int, int>, int> failed;
    // Large-message failures are kept as a set, one per ordered pair. Failures at any other stage
    // are counted, since a peer may have several addresses and each can fail.
    for (const ProbeFailure& failure : run.failures) {
        if (failure.stage == "large") {
            large_failed.insert({failure.from, failure.to});
        } else {
            ++failed[{failure.from, failure.to}];
        }
    }
    std::vector<std::string> untold;
    std::vector<pairs::Directions::value_type> tried;
    for (const int host : reached) {
        const HostProbe& probe = run.hosts[static_cast<std::size_t>(host)];
        if (!probe.done) {
            // Without `nogo` the host has had no fault for this yet; with it, the large-message
            // fault above already covers it. Either way its pairs are left out of the round.
            if (!probe.nogo) {
                untold.push_back(name(host));
            }
            continue;
        }
        for (const int peer : run.told_peers[static_cast<std::size_t>(host)]) {
            if (peer < 0 || peer >= hosts) {
                continue;
            }
            // The reference points into `tried` and holds only until the next emplace_back, so it
            // must not outlive this pass of the loop.
            pairs::Direction& direction = tried.emplace_back(std::pair<int, int>(host, peer), pairs::Direction{}).second;
            // At least one, so that a peer with no address listed still counts as a direction that
            // was tried.
            const int addresses = std::max<int>(1, static_cast<int>(run.hosts[static_cast<std::size_t>(peer)].addresses.size()));
            direction.expected = addresses;
            // Capped so that `worked` cannot go below zero: with 2 addresses, 1 failure gives 1
            // failed and 1 worked, and 3 failures give 2 failed and 0 worked.
            direction.failed = std::min(addresses, failed[{host, peer}]);
            direction.worked = addresses - direction.failed;
            ++finding.pairs_tried;
            finding.pairs_failed += direction.failed > 0 || large_failed.count({host, peer}) ? 1 : 0;
            // Lower host first, so both directions share one entry: 5 to 2 and 2 to 5 are both
            // kept under (2, 5).
            const std::pair<int, int> pair = std::minmax(host, peer);
            // A failed connection overwrites what the pair's entry held, while a large-message
            // failure only fills an empty one, so the more basic failure is told whichever
            // direction comes first.
            if (direction.failed > 0) {
                finding.failed_pairs[pair] = "no TCP connection crossed from " + name(host) + " to " + name(peer);
            } else if (large_failed.count({host, peer}) && !finding.failed_pairs.count(pair)) {
                finding.failed_pairs[pair] = "from " + name(host) + " to " + name(peer) +
                                             ", small messages crossed but a large one (64 KiB) did not";
            }
        }
    }
    // A peer told twice counts once, as it did when each was kept by its ends.
    std::stable_sort(tried.begin(), tried.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Directions::assign takes each key once and in order; unique drops only neighbours, hence the
    // sort before it.
    tried.erase(std::unique(tried.begin(), tried.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                tried.end());
    round.directions.assign(std::move(tried));
    if (!untold.empty()) {
        add(&finding, "probe_untold",
            text::listed(untold, kListed) + " reached the check, but did not tell what " + (untold.size() == 1 ? "it" : "they") +
                " tried within " + format("%.0f s", run.seconds));
    }
    pairs::place_faults(names, &round);
    for (std::size_t i = 0; i < round.faults.size(); ++i) {
        // Below MPI no library picks the network: the hosts gave their own addresses.
        add(&finding, round.fault_codes[i].c_str(),
            round.fault_codes[i] == "network_unusable"
                ? "no TCP connection crossed between any two hosts at the addresses they gave: look at their "
                  "interfaces, routes and firewalls"
                : round.faults[i]);
    }
    // Set before the large messages are judged, as their blame is added to this map.
    finding.blamed = round.blamed;
    // Small messages crossed, a large one did not: an MTU that the path's ends do not
    // share. A host all of whose paths show it is the one to look at.
    std::map<int, int> large_by_host;
    // Each failed direction counts at both its ends.
    for (const auto& [from, to] : large_failed) {
        ++large_by_host[from];
        ++large_by_host[to];
    }
    std::set<int> large_hosts;
    for (const auto& [host, count] : large_by_host) {
        const int paths = 2 * (static_cast<int>(reached.size()) - 1);
        // With 3 hosts reached, a host has 2 * (3 - 1) = 4 directions. If all 4 of one host fail,
        // it counts 4 and the others 2 each, so it alone is named. With only 2 reached, both ends
        // would match equally, so that is told as a path instead.
        if (reached.size() >= 3 && count == paths) {
            large_hosts.insert(host);
            add(&finding, "host_large", "every path to and from " + name(host) +
                                            " carries small messages but not large ones (64 KiB): look at the MTU on " +
                                            name(host) + "'s interface");
            // emplace keeps a blame that place_faults already gave this host.
            finding.blamed.emplace(host, finding.faults.back());
        }
    }
    for (const auto& [from, to] : large_failed) {
        // The host's own fault already speaks for this path.
        if (large_hosts.count(from) || large_hosts.count(to)) {
            continue;
        }
        const bool both = large_failed.count({to, from}) > 0;
        // Where both ways failed, (1, 4) tells of the path and (4, 1) is skipped.
        if (both && from > to) {
            continue;  // told once
        }
        add(&finding, both ? "path_large" : "path_large_one_way",
            both ? "the path between " + name(from) + " and " + name(to) +
                       " carries small messages but not large ones (64 KiB): look at the MTU on it"
                 : "from " + name(from) + " to " + name(to) +
                       " only, small messages cross but large ones (64 KiB) do not: look at the MTU on that path");
    }
    // Ordered pairs among the reached hosts: 4 of them make 4 * 3 = 12. `reached` is not empty
    // here, so the subtraction does not wrap.
    const int expected = static_cast<int>(reached.size()) * static_cast<int>(reached.size() - 1);
    finding.covered = format("below MPI, over TCP, in %.1f s: %zu of %d hosts reached the check; %d of %d ordered pairs "
                             "of them tried, a small message and a large one (64 KiB) each, at each host's addresses",
                             run.seconds, reached.size(), hosts, finding.pairs_tried, expected) +
                      (run.interfaces.empty() ? "" : " on " + run.interfaces + ", as the launch names");
    // A host that reached the check but was not done has left a fault by now, so it cannot pass as
    // having worked.
    finding.all_worked = finding.faults.empty() && static_cast<int>(reached.size()) == hosts;
    return finding;
}
