// SPDX-License-Identifier: BSD-3-Clause
#include "judge/pairs.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <string_view>
#include <set>

#include "judge/narration.hpp"
#include "round_plan.hpp"
#include "rows.hpp"
#include "text.hpp"

namespace pairs {

namespace {

using narration::format;
using text::joined;

// A round trip far above the cluster's: this many times its median, and at least so
// many milliseconds, for the slowness to matter.
constexpr double kSlowFactor = 10;
constexpr double kSlowMs = 5;
// A round trip this long and slow, beyond its ends' pauses, waited for a retransmission
// (TCP's shortest timeout): the message was lost on the way once at least.
constexpr double kRetransmittedMs = 200;
// A host's link comes and goes where its troubles left this many tries clean, at least.
constexpr int kCleanTries = 2;
// A large message, or a host's median of them, this many times slower than the
// cluster's median is narrow.
constexpr double kNarrowFactor = 4;
// More tries than the round is ever given: a line that says more is no try of it.
constexpr long long kMaxSteps = 1000;
constexpr std::size_t kLongestRoundLine = 200;

// What a node said of its round as a whole.
struct Summary {
    double min_ms = 0, median_ms = 0, max_ms = 0;  // of its pings' round trips
    double pause_ms = 0;               // the longest it went unpolled
};

// One ping of the plan, and what its two ends said of it.
struct Ping {
    bool heard = false, heard_late = false, not_heard = false;        // the pingee's words
    bool answered = false, answered_late = false, unanswered = false;  // the pinger's
    bool vouched = false;  // answered as the pinger's summary has it, not told alone
    double round_trip_ms = 0;
};
// A ping of the plan by its pinger and its step over all tries: pinger * all steps + step.
using PingKey = std::uint64_t;

// The pings the nodes told of, by key: one after another where the round has few more
// pings than lines told of them (told in detail, every ping is); otherwise (told in
// summary, a round of thousands of hosts) each word of a ping goes down in its
// pinger's row as it comes, and the words of one ping are joined once all are in
// (settle). A hash of millions of pings took seconds in its lookups and rehashing.
class PingTable {
public:
    PingTable(std::uint64_t pingers, std::uint64_t steps, std::size_t lines)
        : steps_(std::max<std::uint64_t>(1, steps)), dense_(pingers * steps <= 4 * static_cast<std::uint64_t>(lines) + 1024)
    {
        if (dense_) {
            all_.resize(static_cast<std::size_t>(pingers * steps));
        } else {
            rows_.resize(static_cast<std::size_t>(pingers));
            cursors_.resize(static_cast<std::size_t>(pingers), 0);
        }
    }
    // Where a word of the ping goes down; the key's pinger within the table's.
    Ping& operator[](PingKey key)
    {
        if (dense_) {
            return all_[static_cast<std::size_t>(key)];
        }
        return rows_[static_cast<std::size_t>(key / steps_)]
            .emplace_back(static_cast<Step>(key % steps_), Ping{})
            .second;
    }
    // Joins each ping's words, in the order they came: the last round trip told stands.
    void settle()
    {
        for (std::vector<Told>& row : rows_) {
            std::stable_sort(row.begin(), row.end(), [](const Told& a, const Told& b) { return a.first < b.first; });
            std::size_t kept = 0;
            for (std::size_t at = 0; at < row.size(); ++at) {
                if (kept > 0 && row[kept - 1].first == row[at].first) {
                    join(&row[kept - 1].second, row[at].second);
                } else {
                    row[kept++] = row[at];
                }
            }
            row.resize(kept);
            row.shrink_to_fit();
        }
    }
    // What was told of the ping, nothing where no word came.
    Ping at(PingKey key) const
    {
        if (dense_) {
            return key < all_.size() ? all_[static_cast<std::size_t>(key)] : Ping{};
        }
        const std::size_t pinger = static_cast<std::size_t>(key / steps_);
        if (pinger >= rows_.size()) {
            return Ping{};
        }
        const std::vector<Told>& row = rows_[pinger];
        const Step step = static_cast<Step>(key % steps_);
        // The judging asks a row's steps mostly in their order: the search goes on from
        // where the row's last one ended, in strides that double, and from the row's
        // start only where it is asked for an earlier step. At thousands of hosts with
        // their paths cut, a search of the whole row each time was a fifth of the judging.
        const auto before = [](const Told& told, Step wanted) { return told.first < wanted; };
        std::size_t& cursor = cursors_[pinger];
        auto from = row.begin(), to = row.end();
        if (cursor < row.size() && row[cursor].first <= step) {
            std::size_t stride = 1;
            from = row.begin() + static_cast<std::ptrdiff_t>(cursor);
            while (static_cast<std::size_t>(row.end() - from) > stride &&
                   from[static_cast<std::ptrdiff_t>(stride)].first < step) {
                from += static_cast<std::ptrdiff_t>(stride);
                stride *= 2;
            }
            to = static_cast<std::size_t>(row.end() - from) > stride ? from + static_cast<std::ptrdiff_t>(stride) + 1
                                                                      : row.end();
        }
        const auto found = std::lower_bound(from, to, step, before);
        cursor = static_cast<std::size_t>(found - row.begin());
        return found != row.end() && found->first == step ? found->second : Ping{};
    }
    // Calls `told(key)` for every ping a word was said of, in no order.
    template <class Told>
    void each_told(Told told) const
    {
        if (dense_) {
            for (std::size_t key = 0; key < all_.size(); ++key) {
                const Ping& ping = all_[key];
                if (ping.heard || ping.heard_late || ping.not_heard || ping.answered || ping.answered_late ||
                    ping.unanswered) {
                    told(static_cast<PingKey>(key));
                }
            }
            return;
        }
        for (std::size_t pinger = 0; pinger < rows_.size(); ++pinger) {
            for (const auto& [step, ping] : rows_[pinger]) {
                told(static_cast<PingKey>(pinger) * steps_ + step);
            }
        }
    }

private:
    using Step = std::uint32_t;
    using Told = std::pair<Step, Ping>;
    static void join(Ping* into, const Ping& more)
    {
        into->heard = into->heard || more.heard;
        into->heard_late = into->heard_late || more.heard_late;
        into->not_heard = into->not_heard || more.not_heard;
        into->answered = into->answered || more.answered;
        into->answered_late = into->answered_late || more.answered_late;
        into->unanswered = into->unanswered || more.unanswered;
        if (more.answered || more.answered_late) {
            into->round_trip_ms = more.round_trip_ms;
        }
    }
    std::uint64_t steps_;
    bool dense_;
    std::vector<Ping> all_;
    std::vector<std::vector<Told>> rows_;  // by pinger
    mutable std::vector<std::size_t> cursors_;  // by pinger: where the last search in its row ended
};

// A line of the round's without the node's name for itself, "Node R: "; empty when the
// line is not the round's or names another node.
std::string_view own_words(std::string_view line, int rank)
{
    constexpr std::string_view kNode = "Node ";
    if (!text::starts_with(line, kNode)) {
        return {};
    }
    line.remove_prefix(kNode.size());
    // The rank's digits as it prints them, with no leading zero, then ": ".
    long long number = 0;
    const std::size_t digits = text::leading_number(line, &number);
    if (digits == 0 || number != rank || (digits > 1 && line[0] == '0') ||
        !text::starts_with(line.substr(digits), ": ")) {
        return {};
    }
    return line.substr(digits + 2);
}

// The count a host line ends with after `label` (" of 8"), cut off the line; true
// where it is a count of ranks, though the label is cut either way.
bool cut_count(std::string* line, const char* label, int* count)
{
    const std::size_t at = line->find(label);
    if (at == std::string::npos) {
        return false;
    }
    long long number = 0;
    const bool counted = text::whole_number(std::string_view(*line).substr(at + std::strlen(label)), kMostRanks,
                                            &number) &&
                         number > 0;
    line->resize(at);
    *count = static_cast<int>(number);
    return counted;
}

}  // namespace

double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    // The lower of two middles: one slow sample of two does not make a pair slow.
    const std::size_t middle = (values.size() - 1) / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
    return values[middle];
}

Placement place(const Job& job)
{
    Placement placement;
    std::map<std::string, std::vector<std::string>> keys_by_name;  // in order of first rank
    std::map<int, std::pair<std::string, std::string>> said;        // rank -> name, key
    std::map<int, int> sizes;                                       // size told -> by how many
    std::map<int, int> local_size;                                  // rank -> ranks on its node, as told
    std::map<int, std::string> slurm_name;                          // rank -> its node's name in Slurm
    int master_told = 0;                                            // the size rank 0 told
    for (const auto& [rank, lines] : job.out) {
        for (const std::string& node_line : lines) {
            // The round's nodes name themselves first; the placement job's plain command
            // does not.
            const std::string_view own = own_words(node_line, rank);
            const std::string_view line = own.empty() ? std::string_view(node_line) : own;
            const std::size_t blank = line.find(' ', 5);
            if (text::starts_with(line, "host ") && blank != std::string::npos) {
                // "host NAME KEY of SIZE local L"; the size is the job's, the same on
                // every node, and L the launcher's count of ranks on this node.
                std::string key(line.substr(blank + 1));
                const std::size_t slurm = key.rfind(" slurm ");
                if (slurm != std::string::npos && slurm + 7 < key.size() &&
                    key.find(' ', slurm + 7) == std::string::npos) {
                    slurm_name[rank] = key.substr(slurm + 7);
                    key.resize(slurm);
                }
                int count = 0;
                if (cut_count(&key, " local ", &count)) {
                    local_size[rank] = count;
                }
                if (cut_count(&key, " of ", &count)) {
                    ++sizes[count];
                    master_told = rank == 0 ? count : master_told;
                }
                said[rank] = {std::string(line.substr(5, blank - 5)), key};
                break;
            }
        }
    }
    // The size the master told, or failing it the one most nodes told: a line that
    // names another is no node's of this job.
    for (const auto& [size, told] : sizes) {
        if (placement.world == 0 || told > sizes[placement.world]) {
            placement.world = size;
        }
    }
    if (master_told > 0) {
        placement.world = master_told;
    }
    if (placement.world > 0) {
        said.erase(said.lower_bound(placement.world), said.end());
    }
    // Slurm's names for the hosts, where each is one host's and each host has one: a
    // launcher that hands its own environment to every rank (Hydra does) gives every
    // host the first node's name, which is then no host's own.
    std::map<std::string, std::set<std::string>> keys_of_slurm_name, slurm_names_of_key;
    for (const auto& [rank, where] : said) {
        const auto slurm = slurm_name.find(rank);
        const std::string name = slurm == slurm_name.end() ? "" : slurm->second;
        keys_of_slurm_name[name].insert(where.second);
        slurm_names_of_key[where.second].insert(name);
    }
    bool slurm_names_hold = !slurm_name.empty() && !keys_of_slurm_name.count("");
    for (const auto& [name, keys] : keys_of_slurm_name) {
        slurm_names_hold = slurm_names_hold && keys.size() == 1;
    }
    for (const auto& [key, names] : slurm_names_of_key) {
        slurm_names_hold = slurm_names_hold && names.size() == 1;
    }
    if (slurm_names_hold) {
        for (auto& [rank, where] : said) {
            where.first = slurm_name[rank];
        }
    }
    for (const auto& [rank, where] : said) {
        std::vector<std::string>& keys = keys_by_name[where.first];
        if (std::find(keys.begin(), keys.end(), where.second) == keys.end()) {
            keys.push_back(where.second);
        }
    }
    for (const auto& [rank, where] : said) {
        const std::vector<std::string>& keys = keys_by_name[where.first];
        std::string label = where.first;
        if (keys.size() > 1) {
            const auto ordinal = std::find(keys.begin(), keys.end(), where.second) - keys.begin() + 1;
            label += "#" + std::to_string(ordinal);
        }
        const auto found = placement.host_of_key.emplace(where.second, static_cast<int>(placement.hosts.size()));
        if (found.second) {
            placement.hosts.push_back(label);
        }
        placement.label[rank] = label;
        placement.host[rank] = found.first->second;
    }
    for (const auto& [name, keys] : keys_by_name) {
        if (keys.size() > 1) {
            placement.shared_names.push_back(name);
        }
    }
    // Each host's ranks against the most the launcher counted on one node there, where
    // every rank of it told.
    std::map<int, std::pair<int, int>> counted;  // host -> (ranks, most told)
    std::set<int> untold;
    for (const auto& [rank, host] : placement.host) {
        auto& [ranks, most] = counted[host];
        ++ranks;
        const auto told = local_size.find(rank);
        if (told == local_size.end()) {
            untold.insert(host);
        } else {
            most = std::max(most, told->second);
        }
    }
    for (const auto& [host, count] : counted) {
        if (!untold.count(host) && count.second < count.first) {
            placement.listed_again[host] = count;
        }
    }
    return placement;
}

void rename_hosts(Placement* placement, const std::map<std::string, std::string>& names)
{
    std::set<std::string> taken(placement->hosts.begin(), placement->hosts.end());
    std::map<std::string, std::string> done;
    for (std::string& host : placement->hosts) {
        const auto found = names.find(host);
        if (found != names.end() && !taken.count(found->second)) {
            taken.insert(found->second);
            done[host] = found->second;
            host = found->second;
        }
    }
    for (auto& [rank, label] : placement->label) {
        const auto found = done.find(label);
        if (found != done.end()) {
            label = found->second;
        }
    }
}

std::string host_map(const Placement& placement)
{
    std::string map;
    for (auto it = placement.host.begin(); it != placement.host.end();) {
        const int host = it->second;
        int count = 0;
        while (it != placement.host.end() && it->second == host) {
            ++count;
            ++it;
        }
        map += (map.empty() ? "" : ",") + std::to_string(host) + (count > 1 ? "*" + std::to_string(count) : "");
    }
    return map;
}

namespace {

// `word` off the front of `text`; false where `text` does not start with it.
bool take(std::string_view* text, std::string_view word)
{
    if (!text::starts_with(*text, word)) {
        return false;
    }
    text->remove_prefix(word.size());
    return true;
}

// A whole number of at most `most` off the front of `text`.
bool take_number(std::string_view* text, long long most, long long* number)
{
    // Read as the digits are counted, in one pass; 12 digits or more are no number here.
    long long value = 0;
    const std::size_t digits = text::leading_number(*text, &value);
    if (digits == 0 || digits >= 12 || value > most) {
        return false;
    }
    *number = value;
    text->remove_prefix(digits);
    return true;
}

// What a node says of one ping, "[late: ]try T step S: node P " and then what became
// of it; or of several that failed alike, "try T steps S,S,...: nodes P,P,... " and
// then what became of them, each step with its node.
struct PingLine {
    bool late = false;
    long long try_number = 0;
    // Each step and its peer, in step with each other; kept from line to line, with
    // their room, so that the per-line path allocates nothing.
    std::vector<long long> steps, peers;
    enum What { answered, unanswered, heard, not_heard } what = answered;
    long long us = 0;
};

// "S,S,..." of numbers of at most `most` each, off the front of `text`, into `into`.
bool take_numbers(std::string_view* text, long long most, std::vector<long long>* into)
{
    into->clear();
    do {
        long long number = 0;
        if (!take_number(text, most, &number)) {
            return false;
        }
        into->push_back(number);
    } while (take(text, ","));
    return true;
}

bool read_ping_line(std::string_view line, int steps, PingLine* ping)
{
    std::vector<long long>& at_steps = ping->steps;
    std::vector<long long>& peers = ping->peers;
    ping->late = take(&line, "late: ");
    if (!take(&line, "try ") || !take_number(&line, kMaxSteps, &ping->try_number)) {
        return false;
    }
    const bool several = !ping->late && take(&line, " steps ");
    if (several) {
        if (!take_numbers(&line, steps - 1, &at_steps) || !take(&line, ": nodes ") ||
            !take_numbers(&line, kMostRanks, &peers) || peers.size() != at_steps.size()) {
            return false;
        }
    } else {
        at_steps.assign(1, 0);
        peers.assign(1, 0);
        if (!take(&line, " step ") || !take_number(&line, steps - 1, &at_steps[0]) || !take(&line, ": node ") ||
            !take_number(&line, kMostRanks, &peers[0])) {
            return false;
        }
    }
    long long ms = 0;
    if (!several && take(&line, " answered in ")) {
        ping->what = PingLine::answered;
        return take_number(&line, 1'000'000'000'000, &ping->us) && line == " us";
    }
    if (take(&line, " did not answer within ")) {
        ping->what = PingLine::unanswered;
        return take_number(&line, 1'000'000'000, &ms) && line == " ms";
    }
    if (!several && line == " was heard") {
        ping->what = PingLine::heard;
        return true;
    }
    ping->what = PingLine::not_heard;
    return line == (several ? " were not heard by the end of the round" : " was not heard by the end of the round");
}

// The number after `label` in a summary line, 0 where there is none, or none that a
// node could say: "nan" or "inf" would break every sort and median of them. A number
// with no blank after it is where the line was cut (a node killed as it wrote, a
// launcher's piece that never went on): "median 3" may have been 356.
double summary_number(std::string_view line, std::string_view label)
{
    const std::size_t at = line.find(label);
    if (at == std::string_view::npos) {
        return 0;
    }
    line.remove_prefix(at + label.size());
    double number = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), number);
    if (error != std::errc() || end == line.data() + line.size() || *end != ' ') {
        return 0;
    }
    return std::isfinite(number) && number >= 0 ? number : 0;
}

// A host's first rank's word of the large messages it took for its host, a line of
// its own for a message, or a part of its summary for them all; another rank's, or one
// naming a step or a sender the plan has not, is none.
void read_large_line(std::string_view line, const RoundPlan& plan, int rank, Large* large)
{
    if (rank < 0 || rank >= plan.nodes() || plan.hosts() < 2) {
        return;
    }
    const int host = plan.host_of(rank);
    if (plan.members(host).front() != rank) {
        return;
    }
    long long step = 0, from = 0, bytes = 0, us = 0, came = 0, tried = 0;
    if (take(&line, "large: received ")) {
        if (take_number(&line, plan.hosts() - 1, &came) && take(&line, "/") &&
            take_number(&line, plan.hosts() - 1, &tried) && came <= tried) {
            large->tried_by_host[host] = static_cast<int>(tried);
            large->came_by_host[host] = static_cast<int>(came);
            // Its rates only where the line is whole.
            constexpr std::string_view kUnit = " MB/s";
            const std::string_view said = line.size() <= kLongestRoundLine && line.size() >= kUnit.size() &&
                                                  line.substr(line.size() - kUnit.size()) == kUnit
                                              ? line
                                              : std::string_view();
            if (const double mbps = summary_number(said, " median "); came > 0 && mbps > 0) {
                large->median_mbps[host] = mbps;
            }
            if (const double mbps = summary_number(said, " max "); came > 0 && mbps > 0) {
                large->fastest_mbps[host] = mbps;
            }
        }
        return;
    }
    if (take(&line, "large: stopped at step ")) {
        if (take_number(&line, plan.hosts() - 1, &step) && step >= 1) {
            large->stopped_at.emplace(host, static_cast<int>(step));
        }
        const std::size_t why = line.find(": ");
        if (large->hosts_stopped.insert(host).second && large->stopped.empty() && why != std::string_view::npos) {
            large->stopped = std::string(line.substr(why + 2, kLongestRoundLine));
        }
        return;
    }
    if (!take(&line, "large step ") || !take_number(&line, plan.hosts() - 1, &step) || step < 1 ||
        !take(&line, ": node ") || !take_number(&line, kMostRanks, &from)) {
        return;
    }
    const int from_host = static_cast<int>((host - step + plan.hosts()) % plan.hosts());
    if (plan.members(from_host).front() != from) {
        return;
    }
    if (text::starts_with(line, " sent nothing within ")) {
        large->lost.insert({from_host, host});
    } else if (constexpr std::string_view soon = ": too soon to call it lost";
               text::starts_with(line, " sent nothing in ") && line.size() > soon.size() &&
               line.substr(line.size() - soon.size()) == soon) {
        large->unsettled.insert({from_host, host});
    } else if (take(&line, " sent ") && take_number(&line, 1'000'000'000, &bytes) && take(&line, " bytes in ") &&
               take_number(&line, 1'000'000'000'000, &us) && line == " us" && us > 0) {
        large->slow_mbps[{from_host, host}] = static_cast<double>(bytes) / static_cast<double>(us);
    }
}

// Each node's words about the pings it sent and the pings it answered, and its summary
// of the rest. Only the plan's pings are kept: a line naming a peer, a try or a node the
// plan has not is no ping of this round.
PingTable read_pings(const Job& job, const RoundPlan& plan, int tries, Round* round,
                     std::map<int, Summary>* summaries)
{
    const int steps = plan.steps();
    const auto planned = [&](long long pinger, long long pingee, int step) {
        return pinger >= 0 && pinger < plan.nodes() && step < tries * steps &&
               plan.ping_of(static_cast<int>(pinger), step % steps) == pingee;
    };
    PingTable pings(static_cast<std::uint64_t>(plan.nodes()), static_cast<std::uint64_t>(tries * steps),
                    job.rank_lines);
    const auto ping_of = [&](long long pinger, int step) -> Ping& {
        return pings[static_cast<PingKey>(pinger) * static_cast<PingKey>(tries * steps) + static_cast<PingKey>(step)];
    };
    PingLine said;
    for (const auto& [rank, lines] : job.out) {
        for (const std::string& node_line : lines) {
            const std::string_view line = own_words(node_line, rank);
            if (text::starts_with(line, "summary: ")) {
                // A host's first node says what came of its large messages after its
                // pings, "; large: received ..." and where it stopped "; large: stopped
                // ...", each straight after the one before.
                std::string_view pings = line;
                constexpr std::string_view kLarge = "; large: ";
                const std::size_t at = line.find(kLarge);
                if (at != std::string_view::npos && at >= 3 && at <= kLongestRoundLine &&
                    line.substr(at - 3, 3) == " us") {
                    pings = line.substr(0, at);
                    std::string_view rest = line.substr(at + 2);
                    for (int part = 0; part < 2 && !rest.empty(); ++part) {
                        const std::size_t next = rest.find(kLarge);
                        read_large_line(rest.substr(0, next), plan, rank, &round->large);
                        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 2);
                    }
                }
                // Only its own length: a launcher may have run another node's piece on
                // after it, which is not this node's word.
                const std::string_view said = pings.substr(0, kLongestRoundLine);
                Summary& summary = (*summaries)[rank];
                summary.min_ms = summary_number(said, " min ") / 1e3;
                summary.median_ms = summary_number(said, " median ") / 1e3;
                summary.max_ms = summary_number(said, " max ") / 1e3;
                summary.pause_ms = summary_number(said, " pause ") / 1e3;
            } else if (text::starts_with(line, "done; ") && line.size() <= kLongestRoundLine &&
                       round->ended_itself.empty()) {
                const std::string why(line.substr(6));
                round->ended_itself = why.substr(0, why.rfind(": ending the job"));
            } else if (text::starts_with(line, "hosts not learned")) {
                round->hosts_not_learned = true;
            } else if (text::starts_with(line, "hosts ")) {
                round->ran = true;
            }
            if (text::starts_with(line, "large")) {
                if (text::starts_with(line, "large step ")) {
                    read_large_line(line, plan, rank, &round->large);
                }
                continue;
            }
            if (!read_ping_line(line, steps, &said)) {
                continue;  // no ping of this round
            }
            for (std::size_t i = 0; i < said.peers.size(); ++i) {
                const long long peer = said.peers[i];
                const int step = static_cast<int>(said.try_number) * steps + static_cast<int>(said.steps[i]);
                const bool own_ping = said.what == PingLine::answered || said.what == PingLine::unanswered;
                if (own_ping ? !planned(rank, peer, step) : !planned(peer, rank, step)) {
                    continue;
                }
                if (said.what == PingLine::answered) {
                    Ping& ping = ping_of(rank, step);
                    (said.late ? ping.answered_late : ping.answered) = true;
                    ping.round_trip_ms = static_cast<double>(said.us) / 1e3;
                } else if (said.what == PingLine::unanswered) {
                    ping_of(rank, step).unanswered = true;
                } else if (said.what == PingLine::heard) {
                    Ping& ping = ping_of(peer, step);
                    (said.late ? ping.heard_late : ping.heard) = true;
                } else {
                    ping_of(peer, step).not_heard = true;
                }
            }
        }
    }
    pings.settle();
    return pings;
}

void count(Direction* direction, bool worked, bool late, bool failed)
{
    direction->worked += worked ? 1 : 0;
    direction->late += !worked && late ? 1 : 0;
    direction->failed += !worked && !late && failed ? 1 : 0;
}

bool dead(const Direction& direction)
{
    return direction.failed > 0 && direction.worked == 0 && direction.late == 0;
}

// Messages that never came; those that came after their deadline are slow, not lost.
bool missed(const Direction& direction)
{
    return direction.failed > 0;
}

std::string tries_text(const Direction& direction)
{
    return format("%d of %d messages", direction.failed,
                  direction.worked + direction.late + direction.failed);
}

// A fault or a slowness, in words, with the code a script matches it by.
void add_fault(Round* round, const char* code, std::string text)
{
    round->faults.push_back(std::move(text));
    round->fault_codes.push_back(code);
}

void add_slow(Round* round, const char* code, const std::string& text)
{
    round->slow.push_back(text);
    round->slow_codes.push_back(code);
}

// The hosts that no message reached from any other host, or that reached none.
void blame_hosts(const std::vector<std::string>& names, Round* round, std::set<int>* blamed)
{
    if (round->hosts < 3) {
        return;  // with two hosts a host and the link between them cannot be told apart
    }
    // Each host's directions to and from the others, tried and dead, in one pass.
    struct Ways {
        int in_tried = 0, in_dead = 0, out_tried = 0, out_dead = 0;
    };
    std::vector<Ways> ways(static_cast<std::size_t>(round->hosts));
    // A usual direction is tried and alive: each summed-up host has one each way with
    // every other such host, but for those kept.
    const Usual& usual = round->usual;
    const int summed = static_cast<int>(std::count(usual.summed.begin(), usual.summed.end(), 1));
    for (int host = 0; host < round->hosts; ++host) {
        if (usual.covers(host)) {
            ways[static_cast<std::size_t>(host)].in_tried = ways[static_cast<std::size_t>(host)].out_tried = summed - 1;
        }
    }
    for (const auto& [ends, direction] : round->directions) {
        const auto [from, to] = ends;
        if (from == to || from < 0 || to < 0 || from >= round->hosts || to >= round->hosts) {
            continue;
        }
        if (usual.covers(from) && usual.covers(to)) {
            --ways[static_cast<std::size_t>(from)].out_tried;
            --ways[static_cast<std::size_t>(to)].in_tried;
        }
        if (!direction.tried()) {
            continue;
        }
        const int gone = dead(direction) ? 1 : 0;
        ++ways[static_cast<std::size_t>(from)].out_tried;
        ways[static_cast<std::size_t>(from)].out_dead += gone;
        ++ways[static_cast<std::size_t>(to)].in_tried;
        ways[static_cast<std::size_t>(to)].in_dead += gone;
    }
    for (int host = 0; host < round->hosts; ++host) {
        const auto [in_tried, in_dead, out_tried, out_dead] = ways[static_cast<std::size_t>(host)];
        const bool in_gone = in_tried >= 2 && in_dead == in_tried;
        const bool out_gone = out_tried >= 2 && out_dead == out_tried;
        const std::string& name = names[static_cast<std::size_t>(host)];
        if (in_gone && out_gone) {
            add_fault(round, "host_unreachable", name + " is unreachable: no message crossed between it and the other hosts, either way");
        } else if (in_gone) {
            add_fault(round, "host_unreachable_inbound", name + " is unreachable from the other hosts (its own messages reach them)");
        } else if (out_gone) {
            add_fault(round, "host_unreachable_outbound", name + " cannot reach the other hosts (theirs reach it)");
        } else {
            continue;
        }
        blamed->insert(host);
        round->blamed[host] = round->faults.back();
    }
}

// A link that comes and goes, told as such and not again as lost: a host's own first,
// blamed, then the paths'.
void name_intermittent(const std::vector<std::string>& names, std::set<int>* blamed, Round* round)
{
    for (auto at = round->intermittent_hosts.begin(); at != round->intermittent_hosts.end();) {
        const auto& [host, its] = *at;
        if (blamed->count(host)) {
            at = round->intermittent_hosts.erase(at);  // told already, as unreachable
            continue;
        }
        const std::string& name = names[static_cast<std::size_t>(host)];
        add_fault(round, "host_intermittent",
                  format("%s's link comes and goes: messages on its paths failed, came late or were retransmitted "
                         "in %d of %d tries over the round's %.1f s, and crossed in the others (%d of %d messages)",
                         name.c_str(), its.tries, round->tries, round->seconds, its.troubled, its.messages));
        blamed->insert(host);
        round->blamed[host] = round->faults.back();
        ++at;
    }
    for (auto at = round->intermittent.begin(); at != round->intermittent.end();) {
        const auto& [pair, counts] = *at;
        if (blamed->count(pair.first) || blamed->count(pair.second)) {
            at = round->intermittent.erase(at);  // the host's fault, told as such
            continue;
        }
        add_fault(round, "path_intermittent",
                  format("the path between %s and %s: %d of %d messages failed, came late or were retransmitted, "
                         "and the rest crossed, in %d tries over the round's %.1f s: a link that comes and goes",
                         names[static_cast<std::size_t>(pair.first)].c_str(),
                         names[static_cast<std::size_t>(pair.second)].c_str(), counts.first, counts.second,
                         round->tries, round->seconds));
        ++at;
    }
}

void blame_links(const std::vector<std::string>& names, const std::set<int>& blamed, Round* round)
{
    const auto name = [&](int host) -> const std::string& { return names[static_cast<std::size_t>(host)]; };
    const auto& directions = round->directions;
    for (auto kept = directions.begin(); kept != directions.end(); ++kept) {
        const auto [from, to] = kept->first;
        const Direction& there = kept->second;
        if (blamed.count(from) || blamed.count(to) || !missed(there) ||
            round->intermittent.count(std::minmax(from, to))) {
            continue;
        }
        if (from == to) {
            add_fault(round, "within_host", joined({"within ", name(from), ": ", tries_text(there), " did not get through"}));
            round->blamed.emplace(from, round->faults.back());
            continue;
        }
        const auto back_kept = directions.reverse(kept);
        const Direction usual_back = back_kept == directions.end() ? round->usual.direction(to, from) : Direction{};
        const Direction& back = back_kept == directions.end() ? usual_back : back_kept->second;
        if (missed(back) && from > to) {
            continue;  // told once, from the lower host
        }
        if (dead(there) && dead(back)) {
            add_fault(round, "path_dead",
                      joined({"the path between ", name(from), " and ", name(to), ": no message crossed it, either way"}));
        } else if (missed(back)) {
            add_fault(round, "path_lossy",
                      joined({"the path between ", name(from), " and ", name(to), ": ", tries_text(there), " from ",
                              name(from), " and ", tries_text(back), " from ", name(to), " did not get through"}));
        } else if (back.tried()) {
            add_fault(round, "path_one_way",
                      joined({"from ", name(from), " to ", name(to), " only: ", tries_text(there),
                              " did not get through (", name(to), " to ", name(from), " works)"}));
        } else {
            add_fault(round, "path_one_way",
                      joined({"from ", name(from), " to ", name(to), ": ", tries_text(there), " did not get through"}));
        }
    }
}

// Links that failed all around one host, as a firewall on it shows where the messages
// it starts get through and those of others do not: that host first.
void blame_common_host(const std::vector<std::string>& names, const std::set<int>& blamed, Round* round)
{
    std::vector<std::pair<int, int>> failing;
    bool links = false;  // more than one link failed; both directions of a link are one
    for (const auto& [ends, direction] : round->directions) {
        if (missed(direction) && !blamed.count(ends.first) && !blamed.count(ends.second)) {
            failing.push_back(ends);
            links = links || std::minmax(ends.first, ends.second) != std::minmax(failing.front().first, failing.front().second);
        }
    }
    if (!links || round->hosts < 3) {
        return;
    }
    for (const int host : {failing.front().first, failing.front().second}) {
        if (std::all_of(failing.begin(), failing.end(), [&](const std::pair<int, int>& ends) {
                return ends.first == host || ends.second == host;
            })) {
            const std::string& name = names[static_cast<std::size_t>(host)];
            if (round->listed_again.count(host)) {
                add_fault(round, "host_listed_twice", "every failure above involves " + name +
                                                          ", which the launch lists more than once (see above): "
                                                          "mend the launch's host list first");
                return;
            }
            add_fault(round, "host_common", "every failure above involves " + name +
                                                ": look at it first (a firewall on it, say, or its network card)");
            // The likelier cause than its own links, said without the report around it.
            round->blamed[host] = "every " + round->failed_words + " involves " + name +
                                  " (a firewall on it, say, or its network card)";
            return;
        }
    }
}

}  // namespace

void place_faults(const std::vector<std::string>& names, Round* round)
{
    std::set<int> blamed;
    blame_hosts(names, round, &blamed);
    if (round->hosts >= 3 && static_cast<int>(blamed.size()) == round->hosts) {
        // No host stands out when none reaches any other.
        round->faults.clear();
        round->fault_codes.clear();
        add_fault(round, "network_unusable",
                  "no message crossed between any two hosts: the library cannot use the "
                  "network between them (see which interface or address it picks)");
        round->blamed.clear();  // the library's setting, not any host
    }
    name_intermittent(names, &blamed, round);
    blame_links(names, blamed, round);
    blame_common_host(names, blamed, round);
    for (const int host : round->listed_again) {
        round->blamed.erase(host);
    }
}

namespace {

// A pair's slowness, as the round judges it: the second slowest of its round trips,
// both ways together (its only one, alone). A lossy path shows in its slow round trips,
// the retransmitted ones, more than in its typical one; one slow trip may be a busy
// host's hiccup. The trips are left in another order.
double second_slowest(std::vector<double>& trips)
{
    const std::size_t second = std::min<std::size_t>(1, trips.size() - 1);
    std::nth_element(trips.begin(), trips.begin() + static_cast<std::ptrdiff_t>(second), trips.end(),
                     std::greater<double>());
    return trips[second];
}

constexpr double kNone = -std::numeric_limits<double>::infinity();

// Each summed-up host's two slowest vouched round trips (its ranks' fastest, once a
// try): a usual pair's second slowest is the second of the four, so the pairs'
// slownesses are known host by host, without a pass over the square of the hosts.
struct Tops {
    std::vector<double> first, second;  // by host; kNone where there is none
    double pair(int a, int b) const
    {
        const std::size_t i = static_cast<std::size_t>(a), j = static_cast<std::size_t>(b);
        return a == b ? second[i] : std::max({std::min(first[i], first[j]), second[i], second[j]});
    }
};

Tops tops_of(const Usual& usual)
{
    Tops tops;
    tops.first.assign(usual.summed.size(), kNone);
    tops.second.assign(usual.summed.size(), kNone);
    for (std::size_t host = 0; host < usual.summed.size(); ++host) {
        std::vector<double> fastest = usual.fastest_ms[host];
        std::sort(fastest.begin(), fastest.end(), std::greater<double>());
        if (!usual.summed[host] || fastest.empty()) {
            continue;
        }
        tops.first[host] = fastest[0];
        tops.second[host] = usual.tries >= 2 ? fastest[0] : fastest.size() >= 2 ? fastest[1] : kNone;
    }
    return tops;
}

// How many usual pairs' slowness is at most `ms`, of every pair of summed-up hosts
// (those kept are taken off by the caller).
class UsualCount {
public:
    UsualCount(const Usual& usual, const Tops& tops)
    {
        for (std::size_t host = 0; host < usual.summed.size(); ++host) {
            if (usual.summed[host]) {
                first_.push_back(tops.first[host]);
                second_.push_back(tops.second[host]);
                if (usual.ranks[host] > 1) {
                    within_.push_back(tops.second[host]);
                }
            }
        }
        for (auto* sorted : {&first_, &second_, &within_}) {
            std::sort(sorted->begin(), sorted->end());
        }
    }
    // Two hosts' pair is at most `ms` where both their second tops are, and not both
    // first ones above it.
    long long at_most(double ms) const
    {
        const long long both = up_to(second_, ms), neither = both - up_to(first_, ms);
        return both * (both - 1) / 2 - neither * (neither - 1) / 2 + up_to(within_, ms);
    }
    // Of one host's pairs with the others, with its own tops.
    long long at_most_with(double first, double second, double ms) const
    {
        if (second > ms) {
            return 0;
        }
        // Itself among them, counted as another host would be.
        return first <= ms ? up_to(second_, ms) - 1 : up_to(first_, ms);
    }
    long long pairs() const
    {
        const long long hosts = static_cast<long long>(first_.size());
        return hosts * (hosts - 1) / 2 + static_cast<long long>(within_.size());
    }

private:
    static long long up_to(const std::vector<double>& sorted, double ms)
    {
        return std::upper_bound(sorted.begin(), sorted.end(), ms) - sorted.begin();
    }
    std::vector<double> first_, second_, within_;
};

// With tries spread over the round, the paths whose messages were troubled (failed,
// came late, or took `retransmitted` time) in some tries and crossed in others. One
// troubled message alone is a hiccup, not this. A host troubled on more than one of its
// paths is left to itself: a lossy or slow host, not its links, is what that shows; but
// where its troubles came in some tries, with the others clean, and its peers had none
// but with it, it is its own link that comes and goes.
void find_intermittent(Round* round,
                       const std::function<bool(const std::pair<int, int>& pair, double ms)>& retransmitted)
{
    if (round->tries < 2) {
        return;
    }
    struct Trouble {
        int bad = 0, all = 0;      // messages troubled, and messages
        std::set<int> tries;       // in which some were troubled
    };
    std::map<std::pair<int, int>, Trouble> troubled;  // by kept path
    for (const auto& [ends, direction] : round->directions) {
        const std::pair<int, int> pair = std::minmax(ends.first, ends.second);
        if (pair.first < 0 || pair.second >= round->hosts) {
            continue;
        }
        Trouble& trouble = troubled[pair];
        int slow_trips = 0;
        for (std::size_t trip = 0; trip < direction.round_trips_ms().size(); ++trip) {
            if (retransmitted(pair, direction.round_trips_ms()[trip])) {
                ++slow_trips;
                if (trip < direction.trip_tries().size()) {
                    trouble.tries.insert(direction.trip_tries()[trip]);
                }
            }
        }
        trouble.tries.insert(direction.missed_tries().begin(), direction.missed_tries().end());
        trouble.bad += direction.failed + direction.late + std::min(slow_trips, direction.worked);
        trouble.all += direction.worked + direction.late + direction.failed;
    }
    // The counterpart direction of a troubled one, where it is usual, crossed alone.
    for (auto& [pair, trouble] : troubled) {
        if (pair.first != pair.second && !round->directions.count({pair.second, pair.first})) {
            const Direction back = round->way(pair.second, pair.first);
            trouble.all += back.worked + back.late + back.failed;
        }
    }
    std::map<int, int> troubled_paths;  // by host
    std::map<int, Trouble> by_host;     // each troubled host's paths together
    std::map<int, std::vector<int>> troubled_peers;  // by host, the other ends of its troubled paths
    for (const auto& [pair, trouble] : troubled) {
        if (trouble.bad == 0) {
            continue;
        }
        for (const int host : {pair.first, pair.second}) {
            Trouble& its = by_host[host];
            its.bad += trouble.bad;
            its.all += trouble.all;
            its.tries.insert(trouble.tries.begin(), trouble.tries.end());
            ++troubled_paths[host];
            if (pair.first == pair.second) {
                break;
            }
            troubled_peers[host].push_back(host == pair.first ? pair.second : pair.first);
        }
    }
    for (const auto& [pair, trouble] : troubled) {
        if (pair.first != pair.second && trouble.bad >= 2 && trouble.bad < trouble.all &&
            troubled_paths[pair.first] == 1 && troubled_paths[pair.second] == 1 &&
            !round->slow_hosts.count(pair.first) && !round->slow_hosts.count(pair.second)) {
            round->intermittent[pair] = {trouble.bad, trouble.all};
        }
    }
    // A host's own link: troubled on several paths in some tries, two clean at least
    // (a lossy host has none), and its peers troubled with it alone.
    for (const auto& [host, its] : by_host) {
        if (troubled_paths[host] < 2 || round->tries - static_cast<int>(its.tries.size()) < kCleanTries) {
            continue;
        }
        const std::vector<int>& peers = troubled_peers[host];
        if (std::all_of(peers.begin(), peers.end(), [&](int other) { return troubled_paths[other] == 1; })) {
            round->intermittent_hosts[host] = {static_cast<int>(its.tries.size()), its.bad, its.all};
        }
    }
}

void flag_slow(const Placement& placement, Round* round)
{
    const auto label = [&](int host) -> const std::string& { return placement.hosts[static_cast<std::size_t>(host)]; };
    const Usual& usual = round->usual;
    const std::size_t hosts = static_cast<std::size_t>(round->hosts);
    // The kept pairs' slowness, both directions together (a usual one's counterpart among
    // them, kept or not), and each trip of theirs for the cluster's median.
    struct Kept {
        std::pair<int, int> pair;
        double ms;
        bool usual_else;  // its hosts both summed up: it would be usual but for what was told
    };
    std::vector<Kept> kept;
    std::vector<std::pair<int, int>> untimed;  // kept pairs of summed-up hosts with no trip
    // Every trip for the cluster's median: each kept one once, and each host's usual
    // ones with how many such. Kept apart, the millions of single ones sort as plain numbers.
    std::vector<double> kept_trips;
    std::vector<std::pair<double, long long>> usual_trips;  // (round trip, how many such)
    const auto& directions = round->directions;
    std::vector<double> trips;  // a pair's, its room kept from pair to pair
    for (auto it = directions.begin(); it != directions.end(); ++it) {
        const auto [from, to] = it->first;
        const std::pair<int, int> pair = std::minmax(from, to);
        if (pair.first < 0 || static_cast<std::size_t>(pair.second) >= hosts) {
            continue;
        }
        // Each pair once: from its lower host, or from here where nothing is kept that way.
        const auto other = from == to ? directions.end() : directions.reverse(it);
        if (from > to && other != directions.end()) {
            continue;
        }
        const Direction usual_way = from == to || other != directions.end() ? Direction{} : usual.direction(to, from);
        const Direction& back = from == to ? usual_way : other != directions.end() ? other->second : usual_way;
        trips.clear();
        for (const Direction* way : {&it->second, &back}) {
            trips.insert(trips.end(), way->round_trips_ms().begin(), way->round_trips_ms().end());
            trips.insert(trips.end(), way->vouched_ms().begin(), way->vouched_ms().end());
        }
        kept_trips.insert(kept_trips.end(), trips.begin(), trips.end());
        const bool usual_else = usual.covers(from) && usual.covers(to);
        if (!trips.empty()) {
            kept.push_back({pair, second_slowest(trips), usual_else});
        } else if (usual_else) {
            untimed.push_back(pair);
        }
    }
    // Mostly in order already, as the directions are kept.
    const auto by_pair = [](const Kept& a, const Kept& b) { return a.pair < b.pair; };
    if (!std::is_sorted(kept.begin(), kept.end(), by_pair)) {
        std::sort(kept.begin(), kept.end(), by_pair);
    }
    // The usual directions' trips: each summed-up host's fastest, once a try, on each of
    // its usual directions out.
    std::vector<long long> usual_out(hosts, 0);
    const long long summed = static_cast<long long>(std::count(usual.summed.begin(), usual.summed.end(), 1));
    for (std::size_t host = 0; host < hosts && host < usual.summed.size(); ++host) {
        if (usual.summed[host]) {
            usual_out[host] = summed - 1 + (usual.ranks[host] > 1 ? 1 : 0);
        }
    }
    for (const auto& [ends, direction] : round->directions) {
        if (usual.covers(ends.first) && usual.covers(ends.second)) {
            --usual_out[static_cast<std::size_t>(ends.first)];
        }
    }
    for (std::size_t host = 0; host < hosts && host < usual.summed.size(); ++host) {
        for (const double fastest : usual.fastest_ms[host]) {
            if (usual_out[host] > 0) {
                usual_trips.emplace_back(fastest, usual_out[host] * usual.tries);
            }
        }
    }
    long long trip_count = static_cast<long long>(kept_trips.size());
    for (const auto& [ms, times] : usual_trips) {
        trip_count += times;
    }
    if (usual_trips.empty()) {
        // Every ping told (the round in detail): the middle one, found with no sort.
        if (!kept_trips.empty()) {
            const auto middle = kept_trips.begin() + (trip_count - 1) / 2;
            std::nth_element(kept_trips.begin(), middle, kept_trips.end());
            round->median_ms = *middle;
        }
    } else {
        // The two in order together, up to the middle one.
        std::sort(kept_trips.begin(), kept_trips.end());
        std::sort(usual_trips.begin(), usual_trips.end());
        long long before = 0;
        for (std::size_t one = 0, many = 0; one < kept_trips.size() || many < usual_trips.size();) {
            const bool kept_first = many == usual_trips.size() ||
                                    (one < kept_trips.size() && kept_trips[one] <= usual_trips[many].first);
            const double ms = kept_first ? kept_trips[one] : usual_trips[many].first;
            const long long times = kept_first ? 1 : usual_trips[many].second;
            if (before + times > (trip_count - 1) / 2) {
                round->median_ms = ms;
                break;
            }
            before += times;
            ++(kept_first ? one : many);
        }
    }

    // The cluster's usual pair: the median of every pair's slowness, usual or kept.
    const Tops tops = tops_of(usual);
    const UsualCount usual_count(usual, tops);
    std::vector<double> kept_as_usual, kept_ms, candidates;
    for (const Kept& one : kept) {
        kept_ms.push_back(one.ms);
        if (one.usual_else) {
            kept_as_usual.push_back(tops.pair(one.pair.first, one.pair.second));
        }
    }
    // Kept pairs of summed-up hosts with nothing to say of their trips are taken off too.
    long long usual_pairs = usual_count.pairs();
    std::vector<double> kept_untimed_as_usual;
    for (const auto& pair : untimed) {
        kept_untimed_as_usual.push_back(tops.pair(pair.first, pair.second));
    }
    usual_pairs -= static_cast<long long>(kept_as_usual.size() + kept_untimed_as_usual.size());
    for (auto* sorted : {&kept_as_usual, &kept_ms, &kept_untimed_as_usual}) {
        std::sort(sorted->begin(), sorted->end());
    }
    const auto up_to = [](const std::vector<double>& sorted, double ms) {
        return static_cast<long long>(std::upper_bound(sorted.begin(), sorted.end(), ms) - sorted.begin());
    };
    const auto at_most = [&](double ms) {
        return usual_count.at_most(ms) - up_to(kept_as_usual, ms) - up_to(kept_untimed_as_usual, ms) +
               up_to(kept_ms, ms);
    };
    const long long pair_count = usual_pairs + static_cast<long long>(kept.size());
    double typical = 0;
    if (pair_count > 0) {
        candidates = kept_ms;  // in order, as are the hosts' tops once sorted: merged
        for (std::size_t host = 0; host < hosts && host < usual.summed.size(); ++host) {
            for (const double ms : {tops.first[host], tops.second[host]}) {
                if (usual.summed[host] && ms != kNone) {
                    candidates.push_back(ms);
                }
            }
        }
        const auto tops_start = candidates.begin() + static_cast<std::ptrdiff_t>(kept_ms.size());
        std::sort(tops_start, candidates.end());
        std::inplace_merge(candidates.begin(), tops_start, candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
        // The lower median: the least slowness that as many pairs as its place are at.
        const long long middle = (pair_count - 1) / 2;
        const auto at = std::partition_point(candidates.begin(), candidates.end(),
                                             [&](double ms) { return at_most(ms) <= middle; });
        typical = at == candidates.end() ? candidates.back() : *at;
    }
    // A round trip is as long as its two ends' pauses make it, whatever the network
    // does: only what is left beyond them counts.
    const auto paused = [&](const std::pair<int, int>& pair) {
        return round->pause_ms[static_cast<std::size_t>(pair.first)] +
               round->pause_ms[static_cast<std::size_t>(pair.second)];
    };
    const auto slow = [&](double ms) { return ms > kSlowFactor * typical && ms > kSlowMs; };
    const double slow_above = std::max(kSlowFactor * typical, kSlowMs);
    // Each host's kept pairs with the others.
    std::vector<std::vector<std::pair<int, double>>> kept_of(hosts);  // (other host, slowness)
    for (const Kept& one : kept) {
        if (one.pair.first != one.pair.second) {
            kept_of[static_cast<std::size_t>(one.pair.first)].push_back({one.pair.second, one.ms});
            kept_of[static_cast<std::size_t>(one.pair.second)].push_back({one.pair.first, one.ms});
        }
    }
    std::vector<std::vector<int>> untimed_of(hosts);  // kept pairs of summed-up hosts, with no trip
    for (const auto& [low, high] : untimed) {
        if (low != high) {
            untimed_of[static_cast<std::size_t>(low)].push_back(high);
            untimed_of[static_cast<std::size_t>(high)].push_back(low);
        }
    }
    // By host: whether its pair with the given host is kept, timed or not.
    const auto kept_with = [&](std::size_t host) {
        std::vector<char> is_kept(hosts, 0);
        for (const auto& [other, ms] : kept_of[host]) {
            is_kept[static_cast<std::size_t>(other)] = 1;
        }
        for (const int other : untimed_of[host]) {
            is_kept[static_cast<std::size_t>(other)] = 1;
        }
        return is_kept;
    };
    std::set<int>& slow_hosts = round->slow_hosts;
    std::vector<double> its, beyond_pauses;
    for (int host = 0; host < round->hosts && round->hosts >= 3; ++host) {
        const std::size_t h = static_cast<std::size_t>(host);
        const bool covered = usual.covers(host);
        // Its pairs, and how many are no slower than the slow: where that is over half,
        // its median is not slow, and beyond its pauses it is even less so.
        long long count = 0, fast = 0;
        if (covered) {
            count = summed - 1;
            fast = usual_count.at_most_with(tops.first[h], tops.second[h], slow_above);
            const auto take_off = [&](int other) {
                --count;
                fast -= tops.pair(host, other) <= slow_above ? 1 : 0;
            };
            for (const auto& [other, ms] : kept_of[h]) {
                if (usual.covers(other)) {
                    take_off(other);
                }
            }
            for (const int other : untimed_of[h]) {
                take_off(other);
            }
        }
        for (const auto& [other, ms] : kept_of[h]) {
            ++count;
            fast += ms <= slow_above ? 1 : 0;
        }
        if (count < 2 || fast > (count - 1) / 2) {
            continue;
        }
        // A host that may be slow: its pairs one by one.
        its.clear();
        beyond_pauses.clear();
        std::vector<double> kept_ms_of(hosts, kNone);
        const std::vector<char> is_kept = kept_with(h);
        for (const auto& [other, ms] : kept_of[h]) {
            kept_ms_of[static_cast<std::size_t>(other)] = ms;
        }
        for (int other = 0; other < round->hosts; ++other) {
            const std::size_t o = static_cast<std::size_t>(other);
            if (other == host || (!is_kept[o] && !(covered && usual.covers(other))) ||
                (is_kept[o] && kept_ms_of[o] == kNone)) {
                continue;
            }
            const double ms = is_kept[o] ? kept_ms_of[o] : tops.pair(host, other);
            its.push_back(ms);
            beyond_pauses.push_back(ms - paused({host, other}));
        }
        if (its.size() >= 2 && slow(median(beyond_pauses))) {
            slow_hosts.insert(host);
            add_slow(round, "host_slow", format("%s is slow: its pairs' round trips took %.1f ms or more, more than once (median over its pairs), against %.2f ms across the cluster",
                                         label(host).c_str(), median(its), typical));
        }
    }
    find_intermittent(round, [&](const std::pair<int, int>& pair, double ms) {
        return ms >= kRetransmittedMs && slow(ms - paused(pair));
    });
    // Messages that came late, first, but on a link that comes and goes, which says so.
    std::vector<std::string> late, late_codes;
    for (const auto& [ends, direction] : round->directions) {
        if (direction.late > 0 && !round->comes_and_goes(ends.first, ends.second)) {
            const std::string a = label(ends.first), b = label(ends.second);
            late.push_back(format("%s: %d of %d messages came only after their deadline",
                                  (ends.first == ends.second ? "within " + a : "from " + a + " to " + b).c_str(),
                                  direction.late, direction.worked + direction.late + direction.failed));
            late_codes.push_back("late");
        }
    }
    round->slow.insert(round->slow.begin(), late.begin(), late.end());
    round->slow_codes.insert(round->slow_codes.begin(), late_codes.begin(), late_codes.end());
    // The slow pairs without a slow host: the kept ones, and the usual ones, which have
    // a host whose slowest vouched trip is slow.
    std::vector<std::pair<std::pair<int, int>, double>> slow_pairs;
    for (const Kept& one : kept) {
        if (slow(one.ms)) {
            slow_pairs.push_back({one.pair, one.ms});
        }
    }
    for (int host = 0; host < round->hosts; ++host) {
        const std::size_t h = static_cast<std::size_t>(host);
        if (!usual.covers(host) || !slow(tops.first[h])) {
            continue;
        }
        const std::vector<char> is_kept = kept_with(h);
        for (int other = 0; other < round->hosts; ++other) {
            const std::size_t o = static_cast<std::size_t>(other);
            // A pair of two such hosts is told from the lower one; within, where usual.
            const bool within_usual = other == host && usual.ranks[h] > 1 &&
                                      !round->directions.count({host, host});
            if ((other == host && !within_usual) || (other != host && (is_kept[o] || !usual.covers(other))) ||
                (other < host && slow(tops.first[o]))) {
                continue;
            }
            const double ms = tops.pair(host, other);
            if (slow(ms)) {
                slow_pairs.push_back({std::minmax(host, other), ms});
            }
        }
    }
    std::sort(slow_pairs.begin(), slow_pairs.end());
    double explained_ms = 0;  // the slowest round trip that only the pauses made slow
    int busier = 0;           // the more paused end of it
    for (const auto& [pair, ms] : slow_pairs) {
        if (slow_hosts.count(pair.first) || slow_hosts.count(pair.second) ||
            round->comes_and_goes(pair.first, pair.second)) {
            continue;
        }
        if (slow(ms - paused(pair))) {
            round->slow_paths.insert(pair);
            add_slow(round, "path_slow", format("%s is slow: its round trips took %.1f ms or more, more than once, against %.2f ms across the cluster",
                                         (pair.first == pair.second ? "within " + label(pair.first)
                                                                    : "the path between " + label(pair.first) + " and " + label(pair.second)).c_str(),
                                         ms, typical));
        } else if (ms > explained_ms) {
            explained_ms = ms;
            busier = round->pause_ms[static_cast<std::size_t>(pair.first)] >=
                             round->pause_ms[static_cast<std::size_t>(pair.second)]
                         ? pair.first
                         : pair.second;
        }
    }
    if (explained_ms > 0) {
        round->busy.push_back(format("round trips of up to %.1f ms say nothing of the network: a rank on %s went %.1f ms without looking at its messages (a busy host)",
                                     explained_ms, label(busier).c_str(),
                                     round->pause_ms[static_cast<std::size_t>(busier)]));
    }
}

// The large messages: a path that carries the small pings each way but not a large
// message (an MTU its ends do not share drops large packets), a host all of whose
// paths do so, and hosts and paths far narrower than the cluster's usual. A path whose
// small messages failed or came late too, or a slow host's, or one that comes and goes,
// is told already as such: that explains its large messages.
void judge_large(const std::vector<std::string>& names, Round* round)
{
    Large& large = round->large;
    std::vector<double> medians;
    for (const auto& [host, mbps] : large.median_mbps) {
        medians.push_back(mbps);
    }
    large.cluster_mbps = median(medians);
    const auto name = [&](int host) -> const std::string& { return names[static_cast<std::size_t>(host)]; };
    const auto crossed = [&](int from, int to) {
        return round->with_way(from, to, [](const Direction& way) {
                   return way.worked > 0 && way.failed == 0 && way.late == 0;
               }) &&
               !round->slow_hosts.count(from) && !round->comes_and_goes(from, to);
    };
    // A host to which none came has no rate of its own to call its messages lost by:
    // where every other host that settled its message from that host lost it, its
    // interface carries none, and what it awaited is lost as well.
    for (auto pair = large.unsettled.begin(); pair != large.unsettled.end();) {
        const int to = pair->second;
        const auto came = large.came_by_host.find(to);
        bool sends_lost = false;
        if (came != large.came_by_host.end() && came->second == 0) {
            int settled = 0;
            sends_lost = true;
            for (const auto& [taker, came_there] : large.came_by_host) {
                if (taker != to && large.tried_by_host[taker] > 0 &&
                    !large.unsettled.count({to, taker})) {
                    ++settled;
                    sends_lost = sends_lost && large.lost.count({to, taker}) > 0;
                }
            }
            sends_lost = sends_lost && settled > 0;
        }
        if (sends_lost) {
            large.lost.insert(*pair);
            ++large.tried_by_host[to];
            pair = large.unsettled.erase(pair);
        } else {
            ++pair;
        }
    }
    std::set<std::pair<int, int>> lost;  // of paths whose small messages crossed both ways
    std::map<int, int> lost_at;          // by host, of those, in and out
    for (const auto& [from, to] : large.lost) {
        if (from < round->hosts && to < round->hosts && !round->blamed.count(from) && !round->blamed.count(to) &&
            crossed(from, to) && crossed(to, from)) {
            lost.insert({from, to});
            ++lost_at[from];
            ++lost_at[to];
        }
    }
    std::set<int> large_hosts;
    for (const auto& [host, count] : lost_at) {
        if (round->hosts >= 3 && count == 2 * (round->hosts - 1)) {
            large_hosts.insert(host);
            add_fault(round, "host_large",
                      "every path to and from " + name(host) +
                          " carries small messages but not a large one (160 KiB or more): look at the MTU on " + name(host) +
                          "'s interface");
            round->blamed[host] = round->faults.back();
        }
    }
    for (const auto& [from, to] : lost) {
        if (large_hosts.count(from) || large_hosts.count(to)) {
            continue;
        }
        const bool both = lost.count({to, from}) > 0;
        if (both && from > to) {
            continue;  // told once, from the lower host
        }
        add_fault(round, "path_large",
                  both ? "the path between " + name(from) + " and " + name(to) +
                             " carries small messages but not large ones (160 KiB or more): look at the MTU on it"
                       : "from " + name(from) + " to " + name(to) +
                             " only, small messages cross but a large one (160 KiB or more) did not: look at the MTU on "
                             "that path");
    }
    // Narrow: a host whose large messages came to it far slower than the cluster's, and
    // the paths far slower, but for such a host's.
    if (round->hosts < 3 || large.cluster_mbps <= 0) {
        return;
    }
    const double narrow_below = large.cluster_mbps / kNarrowFactor;
    // A slow host's or path's large messages are as slow as its round trips make them,
    // and a host's whose link comes and goes as its outages do.
    const auto slow_or_flapping = [&](int host) {
        return round->slow_hosts.count(host) || round->intermittent_hosts.count(host);
    };
    // A host whose fastest message came at the cluster's rate has a link that carries
    // it: the slow ones waited on a busy moment of its own or of the kernel's, as a
    // loaded machine's hosts do, and its median of a few says nothing more.
    const auto carried_fast = [&](int host) {
        const auto fastest = large.fastest_mbps.find(host);
        return fastest != large.fastest_mbps.end() && fastest->second >= narrow_below;
    };
    std::set<int> narrow;
    for (const auto& [host, mbps] : large.median_mbps) {
        if (mbps < narrow_below && !slow_or_flapping(host) && !carried_fast(host)) {
            narrow.insert(host);
            add_slow(round, "host_narrow",
                     format("%s's link is narrow: large messages came to it at %s (median), against %s across "
                            "the cluster",
                            name(host).c_str(), text::rate(mbps).c_str(), text::rate(large.cluster_mbps).c_str()));
        }
    }
    // A path narrow both ways: one slow message is as likely a busy moment of either end.
    for (const auto& [ends, mbps] : large.slow_mbps) {
        const auto explained = [&](int host) { return narrow.count(host) || slow_or_flapping(host); };
        const auto back = large.slow_mbps.find({ends.second, ends.first});
        if (ends.first < ends.second && ends.second < round->hosts && mbps < narrow_below &&
            back != large.slow_mbps.end() && back->second < narrow_below && !explained(ends.first) &&
            !explained(ends.second) && !round->slow_paths.count(ends) && !round->comes_and_goes(ends.first, ends.second)) {
            add_slow(round, "path_narrow",
                     format("the path between %s and %s is narrow: large messages crossed it at %s and %s, against %s "
                            "across the cluster",
                            name(ends.first).c_str(), name(ends.second).c_str(), text::rate(mbps).c_str(),
                            text::rate(back->second).c_str(), text::rate(large.cluster_mbps).c_str()));
        }
    }
}

}  // namespace

int Large::tried() const
{
    int all = 0;
    for (const auto& [host, count] : tried_by_host) {
        all += count;
    }
    return all;
}

int Large::asked(int host, int hosts) const
{
    const auto stop = stopped_at.find(host);
    return stop == stopped_at.end() ? hosts - 1 : stop->second - 1;
}

Direction Usual::direction(int from, int to) const
{
    Direction direction;
    const bool usual = covers(from) && covers(to);
    if ((!usual && !(silent_host(from) && silent_host(to))) || !planned(from, to)) {
        return direction;
    }
    // Every ping of the pinging host's ranks, each try, and (between two hosts) every
    // answer to the other's: all worked, or between silent hosts none is known to have
    // been tried.
    const int pings = tries * ranks[static_cast<std::size_t>(from)];
    direction.expected = from == to ? 2 * pings : pings + tries * ranks[static_cast<std::size_t>(to)];
    if (!usual) {
        return direction;
    }
    direction.worked = direction.expected;
    for (const double fastest : fastest_ms[static_cast<std::size_t>(from)]) {
        std::vector<double>& vouched = direction.to_add().vouched_ms;
        vouched.insert(vouched.end(), static_cast<std::size_t>(tries), fastest);
    }
    return direction;
}

bool Round::comes_and_goes(int a, int b) const
{
    return intermittent.count(std::minmax(a, b)) || intermittent_hosts.count(a) || intermittent_hosts.count(b);
}

bool Round::is_usual(int from, int to) const
{
    return usual.covers(from) && usual.covers(to) && usual.planned(from, to) && !directions.count({from, to});
}

bool Round::is_silent(int from, int to) const
{
    return usual.silent_host(from) && usual.silent_host(to) && usual.planned(from, to) &&
           !directions.count({from, to});
}

void Round::each_untried(const std::function<bool(int from, int to)>& each) const
{
    // The silent hosts' pairs row by row, the kept ones merged in where they come.
    std::vector<int> silent;
    for (int host = 0; host < hosts; ++host) {
        if (usual.silent_host(host)) {
            silent.push_back(host);
        }
    }
    auto kept = not_tried.begin();
    const auto kept_before = [&](int from, int to) {
        for (; kept != not_tried.end() && *kept < std::pair<int, int>(from, to); ++kept) {
            if (!each(kept->first, kept->second)) {
                return false;
            }
        }
        return true;
    };
    for (const int from : silent) {
        auto at = directions.lower_bound({from, 0});
        for (const int to : silent) {
            for (; at != directions.end() && at->first < std::pair<int, int>(from, to); ++at) {
            }
            if ((at != directions.end() && at->first == std::pair<int, int>(from, to)) || !usual.planned(from, to)) {
                continue;
            }
            if (!kept_before(from, to) || !each(from, to)) {
                return;
            }
        }
    }
    kept_before(hosts, 0);
}

long long Round::untried() const
{
    long long count = static_cast<long long>(not_tried.size());
    long long silent = 0;
    for (int host = 0; host < hosts; ++host) {
        if (usual.silent_host(host)) {
            ++silent;
            count += usual.planned(host, host) ? 1 : 0;
        }
    }
    count += silent * (silent - 1);
    for (const auto& [ends, direction] : directions) {
        if (usual.silent_host(ends.first) && usual.silent_host(ends.second)) {
            --count;  // kept, and counted in not_tried where no word came
        }
    }
    return count;
}

Direction::Direction(const Direction& other)
    : expected(other.expected), worked(other.worked), late(other.late), failed(other.failed),
      lists_(other.lists_ ? std::make_unique<Lists>(*other.lists_) : nullptr)
{
}

Direction& Direction::operator=(const Direction& other)
{
    if (this != &other) {
        *this = Direction(other);
    }
    return *this;
}

const Direction::Lists Direction::kNoLists;

Direction::Lists& Direction::to_add()
{
    if (!lists_) {
        lists_ = std::make_unique<Lists>();
    }
    return *lists_;
}

void Directions::assign(std::vector<value_type> sorted)
{
    kept_ = std::move(sorted);
    keys_.clear();
    keys_.reserve(kept_.size());
    for (const value_type& kept : kept_) {
        keys_.push_back(kept.first);
    }
    index();
}

void Directions::index()
{
    rows_.clear();
    reverse_.clear();
    if (!kept_.empty() && kept_.front().first.first >= 0) {
        index_rows();
    }
    reverse_.assign(kept_.size(), kNone);
    if (rows_.empty()) {
        for (std::size_t at = 0; at < kept_.size(); ++at) {
            reverse_[at] = place_of(find({kept_[at].first.second, kept_[at].first.first}));
        }
        return;
    }
    // Row by row, (from, to) meets (to, from) in to's row, where the froms asked of it
    // only grow: one cursor a row, each moved on once over its row, in place of a
    // search for each.
    std::vector<std::size_t> cursor(rows_.begin(), rows_.end() - 1);
    for (std::size_t at = 0; at < kept_.size(); ++at) {
        const auto [from, to] = kept_[at].first;
        if (to < 0 || static_cast<std::size_t>(to) >= cursor.size()) {
            continue;
        }
        std::size_t& next = cursor[static_cast<std::size_t>(to)];
        const std::size_t row_end = rows_[static_cast<std::size_t>(to) + 1];
        while (next < row_end && keys_[next].second < from) {
            ++next;
        }
        if (next < row_end && keys_[next].second == from) {
            reverse_[at] = next;
        }
    }
}

void Directions::index_rows()
{
    const int last = kept_.back().first.first;
    rows_.assign(static_cast<std::size_t>(last) + 2, kept_.size());
    for (std::size_t at = kept_.size(); at-- > 0;) {
        rows_[static_cast<std::size_t>(kept_[at].first.first)] = at;
    }
    // A host with no row begins where the next one does.
    for (std::size_t host = rows_.size() - 1; host-- > 0;) {
        rows_[host] = std::min(rows_[host], rows_[host + 1]);
    }
}

std::pair<std::size_t, std::size_t> Directions::row(int from) const
{
    if (rows_.empty()) {
        return {0, kept_.size()};
    }
    if (from < 0) {
        return {0, 0};
    }
    if (static_cast<std::size_t>(from) + 1 >= rows_.size()) {
        return {kept_.size(), kept_.size()};
    }
    return {rows_[static_cast<std::size_t>(from)], rows_[static_cast<std::size_t>(from) + 1]};
}

Directions::const_iterator Directions::lower_bound(Key key) const
{
    const auto [first, last] = row(key.first);
    const auto at = std::lower_bound(keys_.begin() + static_cast<std::ptrdiff_t>(first),
                                     keys_.begin() + static_cast<std::ptrdiff_t>(last), key);
    return kept_.begin() + (at - keys_.begin());
}

Directions::const_iterator Directions::reverse(const_iterator at) const
{
    const std::size_t opposite = reverse_[static_cast<std::size_t>(at - kept_.begin())];
    return opposite == kNone ? kept_.end() : kept_.begin() + static_cast<std::ptrdiff_t>(opposite);
}

std::size_t Directions::place_of(const_iterator at) const
{
    return at == kept_.end() ? kNone : static_cast<std::size_t>(at - kept_.begin());
}

Directions::const_iterator Directions::find(Key key) const
{
    const auto [first, last] = row(key.first);
    const auto at = lower_bound(key);
    return at != kept_.begin() + static_cast<std::ptrdiff_t>(last) && at->first == key ? at : kept_.end();
}

Directions::iterator Directions::find(Key key)
{
    const auto at = static_cast<const Directions*>(this)->find(key);
    return kept_.begin() + (at - kept_.cbegin());
}

Direction& Directions::operator[](Key key)
{
    const auto at = lower_bound(key);
    if (at != kept_.end() && at->first == key) {
        return kept_[static_cast<std::size_t>(at - kept_.cbegin())].second;
    }
    if (at == kept_.end() && (kept_.empty() || kept_.back().first < key)) {
        // Past the last: its row, and any rows between, begin where it goes.
        const std::size_t place = kept_.size();
        kept_.emplace_back(key, Direction{});
        keys_.push_back(key);
        if (key.first < 0 || (rows_.empty() && place > 0)) {
            rows_.clear();
        } else {
            rows_.resize(static_cast<std::size_t>(key.first) + 2, place);
            rows_.back() = kept_.size();
        }
        reverse_.push_back(place_of(find({key.second, key.first})));
        if (reverse_.back() != kNone) {
            reverse_[reverse_.back()] = place;
        }
        return kept_.back().second;
    }
    // Added in between only where they are few (a test's): the rows made again.
    keys_.insert(keys_.begin() + (at - kept_.cbegin()), key);
    const auto added = kept_.insert(at, value_type(key, Direction{}));
    const std::size_t place = static_cast<std::size_t>(added - kept_.begin());
    index();
    return kept_[place].second;
}

Direction Round::way(int from, int to) const
{
    const auto kept = directions.find({from, to});
    return kept != directions.end() ? kept->second : usual.direction(from, to);
}

Round read_round(const Job& job, const Placement& placement, int tries)
{
    Round round;
    round.tries = tries;
    round.hosts = static_cast<int>(placement.hosts.size());
    std::vector<std::uint64_t> keys;
    for (const auto& [rank, host] : placement.host) {
        keys.push_back(static_cast<std::uint64_t>(host));
    }
    const RoundPlan plan(keys);
    std::map<int, Summary> summaries;
    std::vector<double> rank_medians_ms;  // each rank's median round trip, as it summed it up
    const PingTable pings = read_pings(job, plan, tries, &round, &summaries);
    round.pause_ms.assign(static_cast<std::size_t>(round.hosts), 0.0);
    for (const auto& [rank, summary] : summaries) {
        const auto host = placement.host.find(rank);
        if (host != placement.host.end()) {
            double& longest = round.pause_ms[static_cast<std::size_t>(host->second)];
            longest = std::max(longest, summary.pause_ms);
        }
        round.slowest_ms = std::max(round.slowest_ms, summary.max_ms);
        if (summary.median_ms > 0) {
            rank_medians_ms.push_back(summary.median_ms);
        }
    }
    round.all_done = !keys.empty();
    for (int rank = 0; rank < static_cast<int>(keys.size()); ++rank) {
        const std::vector<std::string>& lines = job.lines(rank);
        round.all_done = round.all_done && !lines.empty() && own_words(lines.back(), rank) == "done";
    }

    // Each host's ranks, and whether every one of them summed its round up: between two
    // such hosts, a ping that neither end told of was heard and answered.
    const int all_steps = tries * plan.steps();
    const int host_count = plan.hosts();
    std::vector<const Summary*> summary_of(keys.size(), nullptr);
    for (const auto& [rank, summary] : summaries) {
        if (rank >= 0 && static_cast<std::size_t>(rank) < keys.size()) {
            summary_of[static_cast<std::size_t>(rank)] = &summary;
        }
    }
    Usual& usual = round.usual;
    usual.tries = tries;
    usual.ranks.assign(static_cast<std::size_t>(host_count), 0);
    usual.summed.assign(static_cast<std::size_t>(host_count), 1);
    usual.silent.assign(static_cast<std::size_t>(host_count), 1);
    usual.fastest_ms.assign(static_cast<std::size_t>(host_count), {});
    for (int rank = 0; rank < static_cast<int>(keys.size()); ++rank) {
        const std::size_t host = static_cast<std::size_t>(plan.host_of(rank));
        ++usual.ranks[host];
        if (const Summary* summary = summary_of[static_cast<std::size_t>(rank)]) {
            usual.fastest_ms[host].push_back(summary->min_ms);
            usual.silent[host] = 0;
        } else {
            usual.summed[host] = 0;
        }
    }
    // The pairs of hosts kept one by one: those of whose pings a word was told, and
    // every pair with a host not summed up, but for two silent ones.
    std::vector<std::pair<int, int>> kept;  // (lower host, higher host)
    pings.each_told([&](PingKey key) {
        const int rank = static_cast<int>(key / static_cast<PingKey>(all_steps));
        const int pingee = plan.ping_of(rank, static_cast<int>(key % static_cast<PingKey>(all_steps)) % plan.steps());
        if (pingee >= 0) {
            kept.push_back(std::minmax(plan.host_of(rank), plan.host_of(pingee)));
        }
    });
    // A silent host's pairs go only to the hosts that are not: a round stopped at
    // thousands of hosts went through the square of them to keep none.
    std::vector<int> not_silent;
    for (int host = 0; host < host_count; ++host) {
        if (!usual.silent_host(host)) {
            not_silent.push_back(host);
        }
    }
    for (int host = 0; host < host_count; ++host) {
        if (usual.summed[static_cast<std::size_t>(host)]) {
            continue;
        }
        if (usual.silent_host(host)) {
            for (const int other : not_silent) {
                kept.push_back(std::minmax(host, other));
            }
        } else {
            for (int other = 0; other < host_count; ++other) {
                kept.push_back(std::minmax(host, other));
            }
        }
    }
    // In order, each once. Where they are many against the square of the hosts (every
    // ping told, each pair twice and more), marked in a bit a pair and read off in
    // order, with no sort; otherwise sorted row by row.
    const std::size_t cells = static_cast<std::size_t>(host_count) * static_cast<std::size_t>(host_count);
    if (cells / 64 <= kept.size()) {
        std::vector<std::uint64_t> marked((cells + 63) / 64, 0);
        for (const auto& [low, high] : kept) {
            const std::size_t cell = static_cast<std::size_t>(low) * static_cast<std::size_t>(host_count) +
                                     static_cast<std::size_t>(high);
            marked[cell / 64] |= std::uint64_t{1} << (cell % 64);
        }
        kept.clear();
        for (std::size_t word = 0; word < marked.size(); ++word) {
            for (std::uint64_t bits = marked[word]; bits != 0; bits &= bits - 1) {
                const std::size_t cell = word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
                kept.emplace_back(static_cast<int>(cell / static_cast<std::size_t>(host_count)),
                                  static_cast<int>(cell % static_cast<std::size_t>(host_count)));
            }
        }
    } else {
        rows::sort_by_rows(&kept, host_count, [](const std::pair<int, int>& pair) { return pair.first; },
                           std::less<std::pair<int, int>>());
        kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    }

    // A ping of the plan, its message out and its answer back, counted on the two
    // directions between its hosts.
    const auto account = [&](int rank, int step, Direction* out, Direction* back) {
        const int pingee = plan.ping_of(rank, step % plan.steps());
        ++out->expected;
        ++back->expected;
        Ping ping = pings.at(static_cast<PingKey>(rank) * static_cast<PingKey>(all_steps) +
                             static_cast<PingKey>(step));
        // A node that summed its round up told every ping of its own that was not
        // answered in time, and every one to it not heard, and a host's far slower
        // ones: the rest it answered or heard. Of their round trips only a bound is
        // known, and the fastest it had is the one that never makes a pair look slow
        // (its median would: a host behind a slow link has a slow median, and its
        // pings within itself are fast).
        const Summary* const pinger = summary_of[static_cast<std::size_t>(rank)];
        if (pinger && !ping.answered && !ping.answered_late && !ping.unanswered) {
            ping.answered = true;
            ping.vouched = true;
            ping.round_trip_ms = pinger->min_ms;
        }
        if (summary_of[static_cast<std::size_t>(pingee)] && !ping.heard && !ping.heard_late && !ping.not_heard) {
            ping.heard = true;
        }
        if (!ping.heard && !ping.heard_late && !ping.not_heard && !ping.answered && !ping.answered_late &&
            !ping.unanswered) {
            return;  // neither end said a word of it
        }
        const bool arrived = ping.heard || ping.answered;
        const bool arrived_late = ping.heard_late || ping.answered_late;
        const int once = step / plan.steps();
        count(out, arrived, arrived_late, ping.not_heard || ping.unanswered);
        // Which try, only where there were several: a try alone tells nothing of a link
        // that comes and goes, and at thousands of hosts its lists were a heap block each.
        const bool tried_again = tries > 1;
        if (tried_again && !arrived && (arrived_late || ping.not_heard || ping.unanswered)) {
            out->to_add().missed_tries.push_back(once);
        }
        // The answer is sent only once the ping has arrived.
        if (arrived || arrived_late) {
            count(back, ping.answered, ping.answered_late, ping.unanswered);
            if (tried_again && !ping.answered && (ping.answered_late || ping.unanswered)) {
                back->to_add().missed_tries.push_back(once);
            }
        }
        if (ping.answered || ping.answered_late) {
            // Both ways, told once: the round trip goes to the pinging direction.
            if (tried_again && !ping.vouched) {
                out->to_add().trip_tries.push_back(once);
            }
            Direction::Lists& lists = out->to_add();
            (ping.vouched ? lists.vouched_ms : lists.round_trips_ms).push_back(ping.round_trip_ms);
            round.slowest_ms = std::max(round.slowest_ms, ping.round_trip_ms);
        }
    };
    // Every ping from one host's ranks to another's (step d of the plan goes d hosts on).
    const auto account_all = [&](int from, int to, Direction* out, Direction* back) {
        const int step = ((to - from) % host_count + host_count) % host_count;
        for (const int rank : plan.members(from)) {
            if (plan.ping_of(rank, step) < 0) {
                continue;
            }
            for (int once = 0; once < tries; ++once) {
                account(rank, once * plan.steps() + step, out, back);
            }
        }
    };
    std::vector<std::pair<std::pair<int, int>, Direction>> made;  // (from host, to host)
    made.reserve(2 * kept.size());
    for (const auto& [low, high] : kept) {
        Direction there, back;  // low to high, and high to low
        account_all(low, high, &there, low == high ? &there : &back);
        if (low != high) {
            account_all(high, low, &back, &there);
        }
        if (there.expected > 0) {
            made.emplace_back(std::pair<int, int>(low, high), std::move(there));
        }
        if (low != high && back.expected > 0) {
            made.emplace_back(std::pair<int, int>(high, low), std::move(back));
        }
    }
    // Made pair by pair in order, a host's directions out came in the order of the
    // hosts they go to: those to lower hosts as each lower one's pairs came, then its
    // own, then those to higher ones. Placed row by row in the order made, they are in
    // order, each moved once, where a sort moved these large records again and again.
    round.directions.assign(rows::placed_by_rows(&made, host_count, [](const auto& entry) { return entry.first.first; }));

    for (const auto& [host, count] : placement.listed_again) {
        round.listed_again.insert(host);
    }
    round.seconds = job.seconds;
    flag_slow(placement, &round);  // first: a slow host is left its own, not its links'
    place_faults(placement.hosts, &round);
    judge_large(placement.hosts, &round);
    // The ranks' own medians where they summed their rounds up: the pings they did not
    // tell are known only by their bound.
    if (!rank_medians_ms.empty()) {
        round.median_ms = median(rank_medians_ms);
    }
    for (const auto& [ends, direction] : round.directions) {
        if (direction.expected > 0 && !direction.tried()) {
            round.not_tried.push_back(ends);
        }
    }
    round.passed = round.ran && !round.hosts_not_learned && round.faults.empty() && round.untried() == 0 &&
                   job.status == 0 && !job.stopped();
    return round;
}

}  // namespace pairs
