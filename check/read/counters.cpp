// SPDX-License-Identifier: BSD-3-Clause
#include "read/counters.hpp"

#include <string_view>

#include "judge/narration.hpp"
#include "text.hpp"

namespace {

// Past these a counter's change is told: any lost link or receive error (a healthy
// link has none), a hundred drops (a host drops frames of protocols it does not run),
// and TCP's retransmissions at one segment in a hundred, ten at least.
constexpr long long kDropsTold = 100;
constexpr long long kRetransmitsTold = 10;
constexpr double kRetransmitShareTold = 0.01;
// Beyond any real counter: a value past it is no counter's.
constexpr long long kLargestCounter = 1'000'000'000'000'000'000;
// Interfaces a host tells at most, and the longest name one has.
constexpr std::size_t kMostInterfaces = 32;
constexpr std::size_t kLongestName = 64;

// "NAME N NAME N ..." into `counters`; false for anything else.
bool read_pairs(std::string_view text, std::map<std::string, long long>* counters)
{
    // Each pass takes one name and its value off the front: "rx_errors 3 tx_dropped 0" leaves
    // "tx_dropped 0" after the first. A name given twice keeps its last value.
    while (!text.empty()) {
        const std::size_t name_end = text.find(' ');
        // No blank means a name without a value; a blank at 0 means an empty name, as two blanks
        // in a row would give.
        if (name_end == std::string_view::npos || name_end == 0 || name_end > kLongestName) {
            return false;
        }
        const std::string_view name = text.substr(0, name_end);
        text.remove_prefix(name_end + 1);
        // The last value has no blank after it: find gives npos, and min turns that into the end
        // of the text.
        const std::size_t value_end = std::min(text.find(' '), text.size());
        long long value = 0;
        // Pairs read before a bad value stay in `counters`, so the caller may use the map only
        // when this returns true.
        if (!text::whole_number(text.substr(0, value_end), kLargestCounter, &value)) {
            return false;
        }
        (*counters)[std::string(name)] = value;
        // Steps over the blank too, but not past the end, which remove_prefix does not allow: for
        // a last value "0", value_end + 1 is 2 and the size 1.
        text.remove_prefix(std::min(value_end + 1, text.size()));
    }
    // Text with no pairs at all is refused as well.
    return !counters->empty();
}

// From 100 to 130 the change is 30; from 100 to 7 it is 7, taken as counted since a reset. A
// counter missing from either reading gives 0, since there is nothing to compare. The result is
// not negative as long as the readings are not, so callers need only test for more than zero.
long long change_of(const std::map<std::string, long long>& before, const std::map<std::string, long long>& after,
                    const std::string& counter)
{
    const auto was = before.find(counter);
    const auto is = after.find(counter);
    // A counter that went back was reset (a driver reloaded): what it counts since.
    return was == before.end() || is == after.end() ? 0 : is->second >= was->second ? is->second - was->second
                                                                                    : is->second;
}

}  // namespace

std::map<std::string, HostCounters> read_counters(const Job& job, const std::map<int, std::string>& host_by_rank)
{
    std::map<std::string, HostCounters> hosts;
    for (const auto& [rank, lines] : job.out) {
        const auto host = host_by_rank.find(rank);
        if (host == host_by_rank.end() || hosts.count(host->second)) {
            continue;  // no rank of the job's, or its host told by a lower rank
        }
        HostCounters told;
        for (const std::string& line : lines) {
            std::string_view text = line;
            // The length 9 is that of "counters " with its blank. Once a host holds its most
            // interfaces, its further lines are skipped, which bounds what one rank's output can
            // fill.
            if (text.substr(0, 9) != "counters " || told.size() >= kMostInterfaces) {
                continue;
            }
            text.remove_prefix(9);
            const std::size_t blank = text.find(' ');
            std::map<std::string, long long> counters;
            // "counters eth0 rx_errors 3" gives interface eth0 and the pairs after it. A line
            // whose pairs do not all read is dropped whole, and a later line for the same
            // interface replaces the earlier one.
            if (blank != std::string_view::npos && blank <= kLongestName &&
                read_pairs(text.substr(blank + 1), &counters)) {
                told[std::string(text.substr(0, blank))] = counters;
            }
        }
        // A host is entered only when something was read, so a rank that told nothing usable
        // leaves its host open to the next rank on it.
        if (!told.empty()) {
            hosts[host->second] = told;
        }
    }
    return hosts;
}

std::vector<CounterNote> counter_notes(const std::map<std::string, HostCounters>& before,
                                       const std::map<std::string, HostCounters>& after,
                                       std::vector<CounterChange>* changes)
{
    using narration::format;
    // The maps are walked in key order, so the notes come out by host and then by interface. A
    // host or interface missing from either reading is passed over.
    std::vector<CounterNote> notes;
    for (const auto& [host, then] : before) {
        const auto now = after.find(host);
        if (now == after.end()) {
            continue;
        }
        for (const auto& [interface, was] : then) {
            const auto is = now->second.find(interface);
            if (is == now->second.end()) {
                continue;
            }
            for (const auto& [counter, value] : is->second) {
                // Every rise is recorded here, before any threshold, so `changes` may hold
                // counters that no note mentions.
                const long long change = change_of(was, is->second, counter);
                if (change > 0) {
                    changes->push_back({host, interface, counter, change});
                }
            }
            // The printable forms serve the sentences only; the notes and changes keep the host's
            // name as it was read, so that it still matches the maps' keys.
            const std::string& label = text::printable(host);
            const std::string& name = text::printable(interface);
            if (interface == "tcp") {
                const long long sent = change_of(was, is->second, "out_segments");
                const long long again = change_of(was, is->second, "retransmitted");
                // Both limits must be met: 12 of 900 segments is told (1.3%), 12 of 5000 is not
                // (under 1%), nor is 9 of 100 (fewer than ten). Requiring `sent` above zero keeps
                // the percentage from dividing by zero.
                if (again >= kRetransmitsTold && sent > 0 &&
                    static_cast<double>(again) >= kRetransmitShareTold * static_cast<double>(sent)) {
                    notes.push_back({host, "tcp_retransmits",
                                     format("%s: %.1f%% of its TCP segments were retransmitted during the check (%lld "
                                            "of %lld, all of the host's TCP traffic)",
                                            label.c_str(), 100.0 * static_cast<double>(again) / static_cast<double>(sent),
                                            again, sent)});
                }
                // TCP's entry is no interface, so the link checks below are not for it.
                continue;
            }
            const long long carrier = change_of(was, is->second, "carrier_changes");
            // Halved and rounded up: 2 changes are one loss, 3 are two, and a single change still
            // tells of one.
            if (carrier > 0) {
                // Each loss and each return of the link counts once.
                const long long times = (carrier + 1) / 2;
                notes.push_back({host, "link_flapped",
                                 format("%s: %s lost its link %lld time%s during the check", label.c_str(), name.c_str(),
                                        times, times == 1 ? "" : "s")});
            }
            const long long errors = change_of(was, is->second, "rx_errors");
            const long long crc = change_of(was, is->second, "rx_crc_errors");
            // The larger count is told, not the sum, as a frame failing its checksum may be in
            // both: 5 errors with 3 checksum failures tell 5 frames, 0 with 2 tell 2.
            if (errors > 0 || crc > 0) {
                notes.push_back({host, "receive_errors",
                                 format("%s: %s received %lld frame%s in error during the check (%lld failing their "
                                        "checksum: a cable or transceiver)",
                                        label.c_str(), name.c_str(), std::max(errors, crc),
                                        std::max(errors, crc) == 1 ? "" : "s", crc)});
            }
            const long long dropped_in = change_of(was, is->second, "rx_dropped");
            const long long dropped_out = change_of(was, is->second, "tx_dropped");
            // One direction past the limit is enough, and the note gives both: 150 in and 3 out is
            // told, 99 each way is not.
            if (dropped_in >= kDropsTold || dropped_out >= kDropsTold) {
                notes.push_back({host, "drops",
                                 format("%s: %s dropped %lld frames coming in and %lld going out during the check",
                                        label.c_str(), name.c_str(), dropped_in, dropped_out)});
            }
        }
    }
    return notes;
}
