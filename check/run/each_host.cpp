// SPDX-License-Identifier: BSD-3-Clause
#include "run/each_host.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "judge/narration.hpp"
#include "read/launcher.hpp"
#include "run/job.hpp"
#include "run/stop.hpp"
#include "text.hpp"

namespace {

// Hosts asked at once: each ask is a launcher of its own, and a site's launcher (ssh,
// slurmctld) serves many, not thousands, at a time.
constexpr std::size_t kAtOnce = 32;
// The most of a host file read, and the most hosts a list may fold.
constexpr std::streamsize kLongestHostFile = std::streamsize{16} << 20;
constexpr std::size_t kMostHosts = std::size_t{1} << 20;
// Given to text::whole_number as the bound for both ends of a range: twelve digits stay far below
// what a long long holds, so the counter that walks the range can step past its last number
// without overflowing.
constexpr long long kLargestNumber = 999999999999;  // in a host's name
constexpr long kMostFolds = 8;                      // bracketed ranges in one name

// The words of each family's launcher that take a value: its rank counts, and its
// host lists and files.
struct Words {
    // Dropped by one_host_prefix, which states counts of its own.
    std::initializer_list<const char*> counts;
    // Read by launch_hosts for the hosts, and dropped by one_host_prefix so that the single host
    // it appends is not joined by the user's list.
    std::initializer_list<const char*> host_lists;
    // Read by launch_hosts; one_host_prefix drops these for MPICH alone.
    std::initializer_list<const char*> host_files;
};

const Words& words_of(const Launcher& launcher)
{
    static const Words open_mpi = {{"-n", "-np", "--n", "--np", "-c", "-N", "--npernode", "-npernode", "--ppr"},
                                   {"--host", "-host", "-H"},
                                   {"--hostfile", "-hostfile", "--machinefile", "-machinefile"}};
    static const Words hydra = {{"-n", "-np", "-ppn"}, {"-hosts", "-host"}, {"-f", "-hostfile", "-machinefile"}};
    static const Words slurm = {{"-n", "--ntasks", "-N", "--nodes", "--ntasks-per-node"}, {"-w", "--nodelist"}, {}};
    return launcher.family == LauncherFamily::slurm ? slurm : launcher.family == LauncherFamily::mpich ? hydra : open_mpi;
}

// srun's own forms with the value joined: "-n4", "-wnode1", "--ntasks=4".
bool joined_slurm_value(const std::string& word, std::initializer_list<const char*> words, std::string* value)
{
    for (const char* one : words) {
        const std::string option = one;
        if (option.size() == 2 && word.size() > 2 && text::starts_with(word, option)) {
            *value = word.substr(2);
            return true;
        }
        if (option.size() > 2 && text::starts_with(word, option + "=")) {
            *value = word.substr(option.size() + 1);
            return true;
        }
    }
    return false;
}

// A host as a list or a file names it: "host", "host:4", "host slots=4".
std::string host_word(const std::string& entry)
{
    const std::size_t start = entry.find_first_not_of(" \t");
    if (start == std::string::npos) {
        return "";
    }
    // Searched from the first character that is not blank, or leading blanks would end the name at
    // once: "  node1:4" starts at 2, ends at 7 and gives "node1".
    const std::size_t end = entry.find_first_of(" \t:", start);
    return entry.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void add_host(const std::string& host, std::vector<std::string>* hosts, std::set<std::string>* seen)
{
    // The insertion comes last, so a host is marked as seen only when it is also added. The set
    // answers whether a host is a repeat; the vector keeps the order of first mention.
    if (!host.empty() && hosts->size() < kMostHosts && seen->insert(host).second) {
        hosts->push_back(host);
    }
}

void read_host_file(const std::string& path, std::vector<std::string>* hosts, std::set<std::string>* seen)
{
    std::ifstream file(path);
    std::string line;
    std::streamsize read = 0;
    // The bound is tested before each line, so the line that crosses it is still taken whole. A
    // file that cannot be opened fails the first getline and adds nothing.
    while (read < kLongestHostFile && std::getline(file, line)) {
        read += static_cast<std::streamsize>(line.size()) + 1;
        // A line without '#' is passed whole, as find then returns npos; a blank line or a pure
        // comment becomes an empty word, which add_host drops.
        add_host(host_word(line.substr(0, line.find('#'))), hosts, seen);
    }
}

}  // namespace

// Unfolds one bracket of an entry here and leaves what follows it to a call of itself, then joins
// each number to each tail. Repeats are kept; launch_hosts removes them.
std::vector<std::string> expand_host_list(const std::string& list)
{
    std::vector<std::string> hosts;
    // The list's entries, split at the commas outside brackets.
    std::vector<std::string> entries(1);
    int depth = 0;
    for (const char c : list) {
        // In "node[01-03],gpu[1,4]" the first comma comes at depth 0 and splits; the one between 1
        // and 4 comes at depth 1 and stays in its entry.
        depth += c == '[' ? 1 : c == ']' ? -1 : 0;
        if (c == ',' && depth == 0) {
            entries.emplace_back();
        } else {
            entries.back() += c;
        }
    }
    for (const std::string& entry : entries) {
        const std::size_t open = entry.find('[');
        const std::size_t close = entry.find(']', open);
        if (open == std::string::npos || close == std::string::npos) {
            // An entry without a complete bracket is a plain name. Empty ones, as from "a,,b" or
            // an empty list, give no host.
            if (!entry.empty() && hosts.size() < kMostHosts) {
                hosts.push_back(entry);
            }
            continue;
        }
        if (std::count(entry.begin(), entry.end(), '[') > kMostFolds) {
            return {};  // no site's names fold so often; nor may the unfolding recurse so deep
        }
        const std::string before = entry.substr(0, open);
        // What follows the brackets may fold hosts again ("rack[1-2]-node[1-4]").
        const std::vector<std::string> after = expand_host_list(entry.substr(close + 1));
        // With nothing after the bracket one empty tail stands in, or the loop over the tails
        // would add no host: "node[1-2]" still gives node1 and node2.
        const std::vector<std::string> rest = after.empty() ? std::vector<std::string>{""} : after;
        // The added comma ends the last range like the others, so the loop needs no case of its
        // own for it.
        std::string ranges = entry.substr(open + 1, close - open - 1) + ",";
        for (std::size_t at = 0, comma; (comma = ranges.find(',', at)) != std::string::npos; at = comma + 1) {
            const std::string range = ranges.substr(at, comma - at);
            const std::size_t dash = range.find('-');
            const std::string low = range.substr(0, dash);
            // A lone number is a range from itself to itself.
            const std::string high = dash == std::string::npos ? low : range.substr(dash + 1);
            long long from = 0, to = 0;
            if (!text::whole_number(low, kLargestNumber, &from) || !text::whole_number(high, kLargestNumber, &to)) {
                return {};  // no list of Slurm's
            }
            // A range whose end is below its start gives no host.
            for (long long number = from; number <= to && hosts.size() < kMostHosts; ++number) {
                std::string digits = std::to_string(number);
                // Zeros fill up to the width of the low end: "08-10" gives 08, 09, 10. In "9-10"
                // the number 10 is wider than "9", and the test keeps the unsigned subtraction
                // from wrapping round to a huge count.
                digits.insert(0, low.size() > digits.size() ? low.size() - digits.size() : 0, '0');
                // The tails vary fastest: rack1-node1 to rack1-node4 come before rack2-node1.
                for (const std::string& tail : rest) {
                    hosts.push_back(before + digits + tail);
                }
            }
        }
    }
    return hosts;
}

std::vector<std::string> launch_hosts(const Launcher& launcher, const std::vector<std::string>& prefix)
{
    const Words& words = words_of(launcher);
    const bool slurm = launcher.family == LauncherFamily::slurm;
    std::vector<std::string> hosts;
    std::set<std::string> seen;
    for (std::size_t i = 1; i < prefix.size(); ++i) {
        const std::string& word = prefix[i];
        std::string value;
        bool list = slurm && joined_slurm_value(word, words.host_lists, &value);
        if (text::is_one_of(word, words.host_lists) && i + 1 < prefix.size()) {
            value = prefix[i + 1];
            list = true;
        }
        if (list) {
            for (const std::string& entry : expand_host_list(value)) {
                add_host(host_word(entry), &hosts, &seen);
            }
        } else if (text::is_one_of(word, words.host_files) && i + 1 < prefix.size()) {
            read_host_file(prefix[i + 1], &hosts, &seen);
        }
    }
    if (hosts.empty()) {
        // Within an allocation every launcher takes its hosts from it.
        const char* allocation = std::getenv("SLURM_JOB_NODELIST");
        for (const std::string& host : expand_host_list(allocation ? allocation : "")) {
            add_host(host, &hosts, &seen);
        }
    }
    return hosts;
}

std::vector<std::string> one_host_prefix(const Launcher& launcher, const std::vector<std::string>& prefix,
                                         const std::string& host)
{
    const Words& words = words_of(launcher);
    const bool slurm = launcher.family == LauncherFamily::slurm;
    std::vector<std::string> line;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const std::string& word = prefix[i];
        std::string value;
        if (i > 0 && (text::is_one_of(word, words.counts) || text::is_one_of(word, words.host_lists) ||
                      (launcher.family == LauncherFamily::mpich && text::is_one_of(word, words.host_files)))) {
            ++i;  // and its value
            continue;
        }
        if (i > 0 && slurm && (joined_slurm_value(word, words.counts, &value) ||
                               joined_slurm_value(word, words.host_lists, &value))) {
            continue;
        }
        line.push_back(word);
    }
    // Open MPI's --host picks one host of its host file, which stays, with what it says
    // of the host; Hydra would take the file's hosts over its -hosts.
    if (slurm) {
        line.insert(line.end(), {"-w", host, "-N", "1", "-n", "1", "--mpi=none"});
    } else if (launcher.family == LauncherFamily::mpich) {
        line.insert(line.end(), {"-hosts", host, "-n", "1"});
    } else {
        line.insert(line.end(), {"--host", host, "-n", "1"});
    }
    return line;
}

std::vector<HostAnswer> ask_each_host(const Launcher& launcher, const std::vector<std::string>& prefix,
                                      const std::vector<std::string>& hosts,
                                      const std::vector<std::string>& command, double limit, double within)
{
    // Asked again, alone, a host gets up to this many times the first limit, and never
    // less than the least share of it, or it is not asked again; an ask is not started
    // with less than kLeast seconds left.
    constexpr double kAgainTimes = 3;
    constexpr double kAgainLeast = 1.5;
    constexpr double kLeast = 0.5;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                       std::chrono::duration<double>(std::max(0.0, within)));
    const auto left = [&] { return std::chrono::duration<double>(until - Clock::now()).count(); };
    const std::size_t asked = std::min(hosts.size(), kMostHostsAsked);
    std::vector<HostAnswer> answers(asked);
    for (std::size_t i = 0; i < asked; ++i) {
        answers[i].host = hosts[i];
    }
    std::vector<char> timed_out(asked, 0);  // written by many askers: a byte each
    const auto ask_one = [&](std::size_t i, double seconds) {
        HostAnswer& answer = answers[i];
        answer.asked = true;
        std::vector<std::string> line = one_host_prefix(launcher, prefix, hosts[i]);
        line.insert(line.end(), command.begin(), command.end());
        const Job job = run_job(line, TagStyle::none, seconds);
        answer.seconds = job.seconds;
        for (const std::string& said : job.untagged_out) {
            if (text::starts_with(said, "host ")) {
                answer.name = host_word(said.substr(5));
                answer.key = host_word(said.substr(std::min(said.size(), 5 + answer.name.size() + 1)));
                break;
            }
        }
        answer.ran = job.status == 0 && !job.stopped() && !answer.name.empty();
        timed_out[i] = !answer.ran && job.timed_out;
        if (answer.ran || job.interrupted_by) {
            answer.why.clear();
            return;
        }
        const std::string words = first_words(job);
        // A launcher that could not start its own daemons says nothing of this host.
        const std::string daemons = daemons_advice(words);
        if (!daemons.empty()) {
            answer.unconfirmed = true;
            answer.why = "did not run a plain command, the launcher saying \"" + words + "\": " + daemons;
            return;
        }
        answer.why = job.timed_out ? narration::format("did not run a plain command within %.0f s", seconds)
                     : !words.empty() ? "did not run a plain command; the launcher said \"" + words + "\""
                                      : "did not run a plain command (" + text::status_words(job.status) + ")";
    };
    // Each of `which` asked, many at once, each with `seconds` or what is left.
    const auto ask_all = [&](const std::vector<std::size_t>& which, double seconds) {
        std::atomic<std::size_t> next{0};
        const auto ask = [&] {
            for (std::size_t at; (at = next++) < which.size();) {
                const double now_left = left();
                if (now_left < kLeast || stop_signal()) {
                    continue;  // told below: not asked, or not again
                }
                ask_one(which[at], std::min(seconds, now_left));
            }
        };
        std::vector<std::thread> askers;
        for (std::size_t i = 0; i < std::min(kAtOnce, which.size()); ++i) {
            try {
                askers.emplace_back(ask);
            } catch (const std::system_error&) {
                break;  // those started ask the rest
            }
        }
        if (askers.empty()) {
            ask();
        }
        for (std::thread& asker : askers) {
            asker.join();
        }
    };
    std::vector<std::size_t> every(asked);
    for (std::size_t i = 0; i < asked; ++i) {
        every[i] = i;
    }
    // The first asks leave room for the second, longer one: a host is named only after
    // both, so the first takes no more of what is left than lets the second follow,
    // after the first's teardown (a stopped launcher's grace, then its reaping: up to
    // 5 s more, over a remote shell to a host that does not answer).
    constexpr double kTeardown = 5;
    limit = std::min(limit, std::max(kLeast, within - kTeardown) / (1 + kAgainLeast));
    ask_all(every, limit);
    // Those that did not answer in time, asked again with longer to do it: a fixed
    // limit only ends a wait, and a host is named only once it has had its time.
    std::vector<std::size_t> late;
    for (std::size_t i = 0; i < asked; ++i) {
        if (timed_out[i]) {
            late.push_back(i);
        }
    }
    const double again = std::min(kAgainTimes * limit, left());
    const bool asked_again = !late.empty() && again >= kAgainLeast * limit;
    if (asked_again) {
        ask_all(late, again);
    }
    // How long the others took, for a slow host's sentence.
    std::vector<double> quick;
    for (std::size_t i = 0; i < asked; ++i) {
        if (answers[i].ran && !timed_out[i]) {
            quick.push_back(answers[i].seconds);
        }
    }
    std::sort(quick.begin(), quick.end());
    const double usual = quick.empty() ? 0 : quick[quick.size() / 2];
    for (const std::size_t i : late) {
        HostAnswer& answer = answers[i];
        if (answer.ran) {
            answer.slow = true;
            answer.why = narration::format("was slow to run a plain command (%.1f s, against %.1f s for the others): "
                                           "not down, but slow to start",
                                           answer.seconds, usual);
        } else if (timed_out[i] && (!asked_again || answer.seconds < again * 0.9)) {
            answer.unconfirmed = true;
            answer.why = narration::format("did not run a plain command within %.0f s, and the time budget left no "
                                           "longer try: unconfirmed, so blamed for nothing",
                                           limit);
        } else if (timed_out[i]) {
            answer.why = narration::format("did not run a plain command within %.0f s, nor within %.0f s when asked "
                                           "again alone: it is down, or the launcher cannot reach it",
                                           limit, again);
        }
    }
    for (HostAnswer& answer : answers) {
        if (!answer.asked && !stop_signal()) {
            answer.unconfirmed = true;
            answer.why = "was not asked: the time budget ran out first";
        }
    }
    return answers;
}
