// SPDX-License-Identifier: BSD-3-Clause
#include "findings/drains.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

#include "findings/findings.hpp"
#include "text.hpp"

namespace {

// A reason that a shell's double quotes keep as it is, on one line.
std::string plain_reason(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        out += c == '"' ? '\'' : (c == '\\' || c == '$' || c == '`' || c == '\n') ? ' ' : c;
    }
    return out;
}

Drain drain_of(const std::string& host, const std::string& why, const std::string& mark)
{
    Drain drain;
    drain.host = host;
    drain.reason = plain_reason(mark + " " + why);
    drain.command = {"scontrol", "update", "NodeName=" + host, "State=DRAIN", "Reason=" + drain.reason};
    drain.line = "scontrol update NodeName=" + host + " State=DRAIN Reason=\"" + drain.reason + "\"";
    return drain;
}

bool drained(const SlurmNode& node)
{
    const std::string base = base_state(node.state);
    return base == "drain" || base == "drng";
}

// Out of service, by a drain or as Slurm sees it: a state that a site's own reason may
// stand behind.
bool out_of_service(const SlurmNode& node)
{
    static const char* const kStates[] = {"drain", "drng", "down", "fail", "failg", "maint", "boot", "pow_dn"};
    const std::string base = base_state(node.state);
    return std::any_of(std::begin(kStates), std::end(kStates), [&](const char* state) { return base == state; });
}

}  // namespace

bool plain_node_name(const std::string& name)
{
    if (name.empty() || name.size() > 255) {
        return false;
    }
    for (const char c : name) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) {
            return false;
        }
    }
    // scontrol takes ALL, in any case, for every node it has.
    std::string lower;
    for (const char c : name) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower != "all";
}

std::vector<std::pair<std::string, std::string>> blamed_hosts(const Findings& findings)
{
    std::vector<std::pair<std::string, std::string>> list;
    std::set<std::string> listed;
    // Each host once, with the first reason found for it.
    const auto add = [&](const std::string& name, const std::string& reason) {
        if (listed.insert(name).second) {
            list.emplace_back(name, reason);
        }
    };
    for (const auto& [host, why] : findings.round.blamed) {
        if (host >= 0 && static_cast<std::size_t>(host) < findings.round_hosts.size()) {
            add(findings.round_hosts[static_cast<std::size_t>(host)], why);
        }
    }
    // Below MPI, where MPI did not start: what TCP itself could not carry to or from a
    // host, by the placement's host index, as the round's.
    for (const auto& [host, why] : findings.probe.blamed) {
        if (host >= 0 && static_cast<std::size_t>(host) < findings.round_hosts.size()) {
            add(findings.round_hosts[static_cast<std::size_t>(host)], "below MPI, over TCP: " + why);
        }
    }
    for (const auto& [host, why] : findings.not_launched) {
        add(host, "the launcher could not start tasks on it: " + why);
    }
    for (const auto& [host, line] : findings.out_of_resources) {
        add(host, "its own processes ran out of a local resource: \"" + line + "\"");
    }
    for (const auto& [host, why] : findings.hosts_silent) {
        add(host, "it " + why);
    }
    return list;
}

DrainPlan plan_drains(const Findings& findings, const std::set<std::string>& own_hosts, const SlurmView& slurm,
                      const std::map<std::string, std::string>& slurm_name, const DrainRules& rules)
{
    DrainPlan plan;
    plan.made = true;
    const std::vector<std::pair<std::string, std::string>> blamed = blamed_hosts(findings);
    if (!slurm.asked) {
        // Fail closed: a name Slurm was not asked about may be no node of its, or a
        // node someone else has taken out.
        plan.none_because = "Slurm could not be asked which nodes it has (" + slurm.why_not + ")";
        for (const auto& [host, why] : blamed) {
            plan.left.emplace_back(host, "not drained, as Slurm could not be asked of it");
        }
        return plan;
    }
    std::map<std::string, const SlurmNode*> nodes;
    for (const SlurmNode& node : slurm.nodes) {
        nodes.emplace(node.name, &node);
    }
    std::vector<std::pair<std::string, std::string>> to_drain;
    std::set<std::string> planned;
    for (const auto& [blamed_name, why] : blamed) {
        // By Slurm's name for it, which its commands take.
        const auto renamed = slurm_name.find(blamed_name);
        const std::string& host = renamed != slurm_name.end() ? renamed->second : blamed_name;
        if (!planned.insert(host).second) {
            continue;  // blamed under two names
        }
        const auto node = nodes.find(host);
        if (!plain_node_name(host)) {
            plan.left.emplace_back(host, "no name scontrol takes as one node");
        } else if (!own_hosts.count(host)) {
            plan.left.emplace_back(host, "not one of this job's hosts: only a launcher's words name it");
        } else if (node == nodes.end()) {
            plan.left.emplace_back(host, "no node Slurm knows");
        } else if (out_of_service(*node->second) && !text::starts_with(node->second->reason, rules.mark)) {
            const std::string reason = node->second->reason.empty() ? "" : " (\"" + node->second->reason + "\")";
            plan.left.emplace_back(host, (drained(*node->second) ? "drained by someone else" : "out of service, as " +
                                                                                                   node->second->state +
                                                                                                   ", by someone else") +
                                             reason + ": left as it is");
        } else {
            to_drain.emplace_back(host, why);
        }
    }
    const std::size_t most = std::max<std::size_t>(
        1, static_cast<std::size_t>(std::floor(rules.most_share * static_cast<double>(own_hosts.size()))));
    if (to_drain.size() > most) {
        plan.none_because = text::format(
            "%zu of the job's %zu hosts are to blame, more than the %zu one run drains: so many failing at once point "
            "at what they share (the network's core, the launch, the MPI stack), not at each of them",
            to_drain.size(), own_hosts.size(), most);
        for (const auto& [host, why] : to_drain) {
            plan.left.emplace_back(host, "among too many to drain at once");
        }
    } else {
        for (const auto& [host, why] : to_drain) {
            plan.drains.push_back(drain_of(host, why, rules.mark));
        }
    }
    // A node comes back only on a pass that ran ranks on it, and only from a drain of
    // the check's own.
    if (findings.passed()) {
        std::set<std::string> placed;
        for (const auto& [rank, host] : findings.hosts) {
            placed.insert(host);
        }
        for (const SlurmNode& node : slurm.nodes) {
            if (drained(node) && text::starts_with(node.reason, rules.mark) && placed.count(node.name) &&
                own_hosts.count(node.name)) {
                plan.resumes.push_back(node.name);
            }
        }
    }
    return plan;
}
