// SPDX-License-Identifier: BSD-3-Clause
#include "report.hpp"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

namespace {

using narration::format;

std::string host_of(const Findings& findings, int rank)
{
    const auto found = findings.hosts.find(rank);
    return found == findings.hosts.end() ? "?" : found->second;
}

// The hosts in the order of their first node.
std::vector<std::string> hosts_in_order(const Findings& findings)
{
    std::vector<std::string> hosts;
    for (const auto& [rank, host] : findings.hosts) {
        if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) {
            hosts.push_back(host);
        }
    }
    return hosts;
}

// "0-1, 4" for the nodes of one host.
std::string node_ranges(const std::vector<int>& ranks)
{
    std::string text;
    for (std::size_t i = 0; i < ranks.size();) {
        std::size_t j = i;
        while (j + 1 < ranks.size() && ranks[j + 1] == ranks[j] + 1) {
            ++j;
        }
        text += (text.empty() ? "" : ", ") + std::to_string(ranks[i]) +
                (j > i ? "-" + std::to_string(ranks[j]) : "");
        i = j + 1;
    }
    return text;
}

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

bool Findings::passed() const
{
    return !verdicts.empty() && std::all_of(verdicts.begin(), verdicts.end(),
                                            [](const auto& verdict) { return verdict.passed; });
}

std::vector<HostPair> host_pairs(const Findings& findings)
{
    std::map<std::pair<std::string, std::string>, HostPair> pairs;
    for (const narration::Verdict& verdict : findings.verdicts) {
        for (const narration::Exchange& exchange : verdict.exchanges) {
            std::string a = host_of(findings, exchange.from);
            std::string b = host_of(findings, exchange.to);
            if (b < a) {
                std::swap(a, b);
            }
            HostPair& pair = pairs[{a, b}];
            pair.first = a;
            pair.second = b;
            (exchange.worked ? pair.worked : pair.failed) += 1;
        }
    }
    std::vector<HostPair> list;
    for (const auto& [key, pair] : pairs) {
        list.push_back(pair);
    }
    return list;
}

std::string text_report(const Findings& findings)
{
    const std::vector<std::string> hosts = hosts_in_order(findings);
    std::string text = format("exchanges-check: %s %s launcher %s: %zu nodes on %zu host%s\n",
                              findings.launcher.family.c_str(), findings.launcher.version.c_str(),
                              findings.launcher.program.c_str(), findings.hosts.size(),
                              hosts.size(), hosts.size() == 1 ? "" : "s");
    for (const std::string& host : hosts) {
        std::vector<int> ranks;
        for (const auto& [rank, its_host] : findings.hosts) {
            if (its_host == host) {
                ranks.push_back(rank);
            }
        }
        text += "  " + host + ": node" + (ranks.size() == 1 ? " " : "s ") + node_ranges(ranks) + "\n";
    }
    for (const narration::Verdict& verdict : findings.verdicts) {
        text += format("%s %-9s %d node%s on %s in %.2f s%s\n", verdict.passed ? "PASS" : "FAIL",
                       verdict.program.c_str(), verdict.nodes, verdict.nodes == 1 ? "" : "s",
                       joined(hosts, 4).c_str(), verdict.seconds,
                       verdict.timed_out ? " (timed out)" : "");
        for (const narration::Trouble& trouble : verdict.troubles) {
            text += trouble.rank < 0 ? "  " + trouble.what + "\n"
                                     : format("  node %d on %s: ", trouble.rank,
                                              host_of(findings, trouble.rank).c_str()) +
                                           trouble.what + "\n";
        }
    }

    const std::vector<HostPair> pairs = host_pairs(findings);
    const bool any_failed = std::any_of(pairs.begin(), pairs.end(),
                                        [](const HostPair& pair) { return pair.failed > 0; });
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
        if (within_worked && !within_failed) {
            text += hosts.size() == 1 ? "  exchanges within the host worked\n"
                                      : "  exchanges within each host worked\n";
        }
        if (!worked_between.empty()) {
            text += "  exchanges between " + joined(worked_between, 6) + " worked\n";
        }
    }
    int failed = 0;
    for (const narration::Verdict& verdict : findings.verdicts) {
        failed += verdict.passed ? 0 : 1;
    }
    text += failed == 0 ? "exchanges-check: every exchange worked\n"
                        : format("exchanges-check: %d of %zu programs failed\n", failed,
                                 findings.verdicts.size());
    return text;
}

std::string json_report(const Findings& findings)
{
    nlohmann::ordered_json report;
    report["passed"] = findings.passed();
    report["launcher"] = {{"family", findings.launcher.family},
                          {"version", findings.launcher.version},
                          {"program", findings.launcher.program}};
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
                            {"singletons", verdict.singletons},
                            {"troubles", troubles}});
    }
    report["programs"] = programs;
    nlohmann::ordered_json pairs = nlohmann::ordered_json::array();
    for (const HostPair& pair : host_pairs(findings)) {
        pairs.push_back({{"hosts", {pair.first, pair.second}},
                         {"worked", pair.worked},
                         {"failed", pair.failed}});
    }
    report["host_pairs"] = pairs;
    return report.dump(2) + "\n";
}
