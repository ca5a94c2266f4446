// SPDX-License-Identifier: BSD-3-Clause
// The Slurm commands that take the hosts a verdict blames out of service, with a
// reason that says whose verdict it was; and which drained hosts a passing run may
// bring back: only those that such a reason marks.

#include <cctype>
#include <algorithm>
#include <set>

#include "render/outputs.hpp"
#include "text.hpp"

namespace {

// A Slurm node name as the check can pass it on safely: no blank, quote, comma or
// bracket, which scontrol would read as a list or a range.
bool plain_name(const std::string& name)
{
    if (name.empty()) {
        return false;
    }
    for (const char c : name) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) {
            return false;
        }
    }
    return true;
}

// A reason that a shell's double quotes keep as it is, on one line.
std::string plain_reason(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        out += c == '"' ? '\'' : (c == '\\' || c == '$' || c == '`' || c == '\n') ? ' ' : c;
    }
    return out;
}

Drain drain_of(const std::string& host, const std::string& why)
{
    Drain drain;
    drain.host = host;
    drain.reason = plain_reason(kDrainPrefix + " " + why);
    drain.command = {"scontrol", "update", "NodeName=" + host, "State=DRAIN", "Reason=" + drain.reason};
    drain.line = "scontrol update NodeName=" + host + " State=DRAIN Reason=\"" + drain.reason + "\"";
    return drain;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> blamed_hosts(const Findings& findings)
{
    std::vector<std::pair<std::string, std::string>> list;
    // Each host once, with the first reason found for it.
    const auto add = [&list](const std::string& name, const std::string& reason) {
        if (std::none_of(list.begin(), list.end(), [&](const auto& blamed) { return blamed.first == name; })) {
            list.emplace_back(name, reason);
        }
    };
    for (const auto& [host, why] : findings.round.blamed) {
        add(findings.round_hosts[static_cast<std::size_t>(host)], why);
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
    for (const auto& [host, why] : findings.hosts_silent) {
        add(host, "it " + why);
    }
    return list;
}

std::vector<Drain> drains(const Findings& findings)
{
    std::vector<Drain> list;
    for (const auto& [host, why] : blamed_hosts(findings)) {
        if (plain_name(host) && (!findings.slurm_asked || findings.slurm_nodes.count(host))) {
            list.push_back(drain_of(host, why));
        }
    }
    return list;
}

std::vector<std::pair<std::string, std::string>> not_drained(const Findings& findings)
{
    std::vector<std::pair<std::string, std::string>> said;
    for (const auto& [host, why] : blamed_hosts(findings)) {
        if (!plain_name(host)) {
            said.emplace_back(host, "no name scontrol takes");
        } else if (findings.slurm_asked && !findings.slurm_nodes.count(host)) {
            said.emplace_back(host, "no node Slurm knows");
        }
    }
    return said;
}

std::vector<std::string> drained_by_us(const std::vector<SlurmNode>& nodes, const std::set<std::string>& hosts)
{
    std::vector<std::string> ours;
    for (const SlurmNode& node : nodes) {
        // drain, drng (draining) and drain*: sinfo's short states for a node drained.
        if ((text::starts_with(node.state, "drain") || text::starts_with(node.state, "drng")) &&
            text::starts_with(node.reason, kDrainPrefix) && hosts.count(node.name)) {
            ours.push_back(node.name);
        }
    }
    return ours;
}
