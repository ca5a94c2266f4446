// SPDX-License-Identifier: BSD-3-Clause
#include "run/slurm.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <set>
#include <sstream>

#include <pwd.h>
#include <unistd.h>

#include "read/launcher.hpp"
#include "run/each_host.hpp"
#include "run/job.hpp"
#include "text.hpp"

namespace {

// The most nodes named in one sentence; past it, how many more.
constexpr std::size_t kNodesNamed = 8;

// sinfo's short state in words, without its flags.
std::string state_words(const std::string& state)
{
    // The flags go before the lookup, so "down*" is found as "down"; what a flag adds is left to
    // the caller to say.
    const std::string base = base_state(state);
    static const std::map<std::string, std::string> words = {
        {"drain", "drained"}, {"drng", "draining"}, {"down", "down"},         {"fail", "failing"},
        {"failg", "failing"}, {"maint", "in maintenance"}, {"resv", "reserved"}, {"unk", "in an unknown state"},
        {"inval", "invalid"}, {"futr", "not yet in service"}, {"boot", "booting"}, {"pow_dn", "powered down"},
        {"npc", "not responding"}, {"plnd", "planned for a job"}};
    // A state missing from the table is shown as sinfo's own short word, so a new or rare one
    // still reaches the reader.
    const auto found = words.find(base);
    return found != words.end() ? found->second : base;
}

// Of the flags, only "*" and "~" rule a node out: "idle~" takes no job, while "mix-" counts as
// "mix" and does.
bool takes_jobs(const std::string& state)
{
    const std::string base = base_state(state);
    return (base == "idle" || base == "mix" || base == "alloc" || base == "comp") &&
           state.find_first_of("*~") == std::string::npos;
}

// Flags are not looked at, so "alloc*" is busy here although takes_jobs refuses it;
// every_node_busy therefore asks both.
bool busy(const std::string& state)
{
    const std::string base = base_state(state);
    return base == "alloc" || base == "mix" || base == "comp";
}

}  // namespace

std::string base_state(const std::string& state)
{
    // Without a flag the search gives npos, and substr then returns the whole state.
    return state.substr(0, state.find_first_of("*~#!%$@^-"));
}

std::vector<SlurmNode> read_sinfo(const std::string& text)
{
    std::vector<SlurmNode> nodes;
    std::set<std::string> seen;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::size_t at[3];
        std::size_t from = 0;
        // Once a bar is missing this stays false and `from` stays put, so the positions in `at`
        // are used only when all three were found.
        bool complete = true;
        for (std::size_t& bar : at) {
            bar = line.find('|', from);
            complete = complete && bar != std::string::npos;
            from = complete ? bar + 1 : from;
        }
        if (!complete || at[0] == 0) {
            continue;
        }
        // Only the first three bars divide the line, so a reason may hold bars itself:
        // "n1|n1|down*|bad|cable" has them at 2, 5 and 11, and the reason is "bad|cable".
        SlurmNode node{line.substr(0, at[0]), line.substr(at[0] + 1, at[1] - at[0] - 1),
                       line.substr(at[1] + 1, at[2] - at[1] - 1), line.substr(at[2] + 1)};
        // sinfo prints "none" for a node without a reason; cleared, it is not quoted as one in
        // unavailable_nodes.
        if (node.reason == "none") {
            node.reason.clear();
        }
        // The set only tells repeats apart; the vector keeps sinfo's order, and the first line for
        // a node is the one that stands.
        if (seen.insert(node.name).second) {
            nodes.push_back(node);
        }
    }
    return nodes;
}

namespace {

// Whether `node` is among `asked` (every node, where it is empty).
bool among(const SlurmNode& node, const std::set<std::string>& asked)
{
    // A request may name a node by either of its names, so both are tried.
    return asked.empty() || asked.count(node.name) || asked.count(node.hostname);
}

}  // namespace

bool every_node_busy(const std::vector<SlurmNode>& nodes, const std::vector<std::string>& wanted)
{
    const std::set<std::string> asked(wanted.begin(), wanted.end());
    int considered = 0;
    for (const SlurmNode& node : nodes) {
        if (among(node, asked)) {
            ++considered;
            // One node that is free, or one that cannot take a job, settles it: "idle" fails the
            // first test, "alloc*" the second.
            if (!busy(node.state) || !takes_jobs(node.state)) {
                return false;
            }
        }
    }
    // Where no node matched, nothing is known to be busy, so an empty list or unknown names must
    // not pass for a full cluster.
    return considered > 0;
}

std::string unavailable_nodes(const std::vector<SlurmNode>& nodes, const std::vector<std::string>& wanted)
{
    // This comes before the loop, which passes over busy nodes as able to take jobs: a full
    // cluster would otherwise give an empty text, which means nothing is wrong.
    if (every_node_busy(nodes, wanted)) {
        return wanted.empty() ? "every node is busy with other jobs" : "every node it asks for is busy with other jobs";
    }
    const std::set<std::string> asked(wanted.begin(), wanted.end());
    std::vector<std::string> said;
    std::size_t more = 0;
    for (const SlurmNode& node : nodes) {
        if (!among(node, asked)) {
            continue;
        }
        if (takes_jobs(node.state)) {
            continue;
        }
        // Past the limit nodes are still counted: eleven unavailable ones give eight names and ",
        // and 3 more".
        if (said.size() == kNodesNamed) {
            ++more;
            continue;
        }
        // "down*" with a reason reads: node4 is down and not responding ("bad cable"). A state
        // whose words already say "not responding" does not get them twice.
        said.push_back(node.name + " is " + state_words(node.state) +
                       (node.state.find('*') != std::string::npos && state_words(node.state) != "not responding"
                            ? " and not responding"
                            : "") +
                       (node.reason.empty() ? "" : " (\"" + node.reason + "\")"));
    }
    std::string text;
    for (const std::string& one : said) {
        text += (text.empty() ? "" : ", ") + one;
    }
    if (more > 0) {
        text += text::format(", and %zu more", more);
    }
    return text;
}

std::map<std::string, std::string> slurm_names(const std::vector<std::string>& hosts,
                                               const std::vector<SlurmNode>& nodes)
{
    const auto short_name = [](const std::string& name) { return name.substr(0, name.find('.')); };
    std::set<std::string> names;
    // Sets of node names, so that a name shared by several nodes shows as ambiguous, while a node
    // whose two names shorten alike counts once.
    std::map<std::string, std::set<std::string>> by_hostname, by_short;
    for (const SlurmNode& node : nodes) {
        names.insert(node.name);
        by_hostname[node.hostname].insert(node.name);
        by_short[short_name(node.name)].insert(node.name);
        by_short[short_name(node.hostname)].insert(node.name);
    }
    std::map<std::string, std::string> renamed;
    for (const std::string& host : hosts) {
        if (names.count(host)) {
            continue;
        }
        const auto exact = by_hostname.find(host);
        const auto close = by_short.find(short_name(host));
        // An exact NodeHostname wins even where several nodes share it: the host is then left out,
        // not tried again by its short name.
        const std::set<std::string>* match = exact != by_hostname.end() ? &exact->second
                                             : close != by_short.end()  ? &close->second
                                                                        : nullptr;
        if (match && match->size() == 1) {
            renamed[host] = *match->begin();
        }
    }
    return renamed;
}

std::string ask_slurm(const std::vector<std::string>& command, double timeout, std::vector<std::string>* out)
{
    const Job job = run_job(command, TagStyle::none, timeout);
    // Output is handed over before any check, so a caller can read what a failed command printed;
    // controller_down relies on this.
    if (out) {
        *out = job.untagged_out;
    }
    if (!job.started) {
        return "cannot run " + command.front() + ": " + job.start_error;
    }
    if (job.timed_out) {
        return text::format("%s did not answer within %.0f s", command.front().c_str(), timeout);
    }
    // Reached only by a command that started and ended in time; its own words are preferred, and
    // the status is told only where it said nothing.
    const std::string words = first_words(job);
    return job.status == 0  ? std::string()
           : words.empty() ? command.front() + " ended with " + text::status_words(job.status)
                           : words;
}

std::vector<SlurmNode> slurm_nodes(double timeout, std::string* why)
{
    std::vector<std::string> lines;
    *why = ask_slurm({"sinfo", "-h", "-N", "-o", "%N|%n|%t|%E"}, timeout, &lines);
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    // Lines from a failed sinfo are dropped, not parsed, so a partial list is never taken for the
    // whole cluster.
    std::vector<SlurmNode> nodes = why->empty() ? read_sinfo(text) : std::vector<SlurmNode>{};
    if (why->empty() && nodes.empty()) {
        *why = "sinfo lists no node";
    }
    return nodes;
}

std::string controller_down(double timeout)
{
    std::vector<std::string> lines;
    // The refusal is kept until the lines are read: one controller that is up is enough, whatever
    // status the command ended with.
    const std::string refused = ask_slurm({"scontrol", "ping"}, timeout, &lines);
    // "Slurmctld(primary) at ctl1 is UP"; a backup may be down while the primary answers.
    for (const std::string& line : lines) {
        // The suffix is six characters long, and the size test keeps the subtraction from wrapping
        // on a shorter line.
        if (line.size() > 6 && line.compare(line.size() - 6, 6, " is UP") == 0) {
            return "";
        }
    }
    if (!refused.empty()) {
        return "scontrol ping: " + refused;
    }
    return lines.empty() ? "scontrol ping said nothing" : "scontrol ping: " + lines.front();
}

namespace {

// The value of `key=` in one line of scontrol's -o output, up to the next blank.
std::string field(const std::string& line, const std::string& key)
{
    std::size_t at = 0;
    while ((at = line.find(key + "=", at)) != std::string::npos) {
        // The key must start the line or follow a blank, so "JobId" is not found inside
        // "ArrayJobId=".
        if (at == 0 || line[at - 1] == ' ') {
            const std::size_t from = at + key.size() + 1;
            // For the last field no blank follows, and substr stops at the end of the line.
            return line.substr(from, line.find(' ', from) - from);
        }
        at += key.size();
    }
    return "";
}

}  // namespace

std::string own_job_nodes(const std::string& line, unsigned uid, double since)
{
    // UserId=name(1000) SubmitTime=2027-01-05T04:15:55 NodeList=node[1-2]
    const std::string user = field(line, "UserId");
    const std::size_t open = user.rfind('(');
    // The missing bracket is tested first, which also keeps back() from an empty string. For
    // "name(1000)" the bracket is at 4, and the four characters after it are compared with the uid
    // as text.
    if (open == std::string::npos || user.back() != ')' ||
        user.substr(open + 1, user.size() - open - 2) != std::to_string(uid)) {
        return "";
    }
    std::tm submitted = {};
    const std::string submit = field(line, "SubmitTime");
    const char* end = strptime(submit.c_str(), "%Y-%m-%dT%H:%M:%S", &submitted);
    // The whole value must be a time: strptime gives null on a mismatch, and anything left over is
    // refused too.
    if (!end || *end != '\0') {
        return "";
    }
    // A negative value has mktime work out whether daylight saving applied at that time; zero
    // would claim that it did not.
    submitted.tm_isdst = -1;
    // Slurm writes its times in local time, to the second: a second's slack.
    if (static_cast<double>(std::mktime(&submitted)) < since - 1) {
        return "";
    }
    const std::string nodes = field(line, "NodeList");
    // A job with no nodes yet has "(null)" here. Otherwise the list is returned still folded, as
    // "node[1-2]", and nodes_of_own_jobs expands it.
    return nodes == "(null)" ? "" : nodes;
}

std::set<std::string> nodes_of_own_jobs(const std::set<std::string>& jobs, double since, double timeout)
{
    // One deadline is shared by all the jobs, so many ids cannot multiply the timeout.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    std::set<std::string> nodes;
    for (const std::string& job : jobs) {
        const double left = std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
        // With under half a second left no further job is asked about, and the nodes found so far
        // are returned.
        if (left < 0.5) {
            break;
        }
        std::vector<std::string> lines;
        // A job scontrol will not show is passed over, and the others are still asked about.
        if (!ask_slurm({"scontrol", "show", "job", "-o", job}, left, &lines).empty()) {
            continue;
        }
        for (const std::string& line : lines) {
            if (field(line, "JobId") != job) {
                continue;
            }
            for (const std::string& node : expand_host_list(own_job_nodes(line, getuid(), since))) {
                nodes.insert(node);
            }
        }
    }
    return nodes;
}

std::optional<std::string> may_not_update_nodes(double timeout)
{
    const uid_t uid = getuid();
    if (uid == 0) {
        return std::nullopt;
    }
    const passwd* account = getpwuid(uid);
    // A uid without an account entry is named by its digits, here and in the sentence returned.
    const std::string user = account ? account->pw_name : std::to_string(uid);
    std::vector<std::string> lines;
    const std::string config = ask_slurm({"scontrol", "show", "config"}, timeout, &lines);
    if (!config.empty()) {
        return "scontrol show config: " + config;
    }
    for (const std::string& line : lines) {
        // SlurmUser               = slurm(64030)
        if (text::starts_with(line, "SlurmUser ") && line.find("= " + user + "(") != std::string::npos) {
            return std::nullopt;
        }
    }
    lines.clear();
    // A failure here does not return at once, as one of scontrol does: it is added in brackets to
    // the refusal at the end.
    const std::string level =
        ask_slurm({"sacctmgr", "-n", "-P", "show", "user", user, "format=adminlevel"}, timeout, &lines);
    for (const std::string& line : lines) {
        // The command prints no header and only this one column, so the whole line is compared.
        if (line == "Administrator" || line == "Operator") {
            return std::nullopt;
        }
    }
    return user + " may not update Slurm's nodes: only root, SlurmUser, or an operator or administrator in "
                  "Slurm's accounting may" +
           (level.empty() ? std::string() : " (sacctmgr: " + level + ")");
}
