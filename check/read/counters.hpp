// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// The hosts' own network counters, read by the plain command on the first rank of each
// host at the placement job and again at the check's end ("counters IFACE NAME N ...",
// "counters tcp out_segments N retransmitted N"), and what moved in between: a link
// that went down and up, receive errors, drops, TCP's retransmissions. Evidence beside
// the verdicts, never a verdict alone.

#include <map>
#include <string>
#include <vector>

#include "read/output.hpp"

// One host's counters: by interface ("tcp" for TCP's), by counter name.
using HostCounters = std::map<std::string, std::map<std::string, long long>>;

// Every host's counters, by host label, from the lowest rank of each that told them.
std::map<std::string, HostCounters> read_counters(const Job& job, const std::map<int, std::string>& host_by_rank);

// A counter that moved on a host between two readings.
struct CounterChange {
    std::string host;
    std::string interface;  // "tcp" for TCP's
    std::string counter;
    long long change = 0;
};

// What moved past its threshold, host by host, each in a sentence with a code for
// scripts ("link_flapped", "receive_errors", "drops", "tcp_retransmits"); `changes`
// gets every counter that moved at all.
struct CounterNote {
    std::string host;
    std::string code;
    std::string what;
};
std::vector<CounterNote> counter_notes(const std::map<std::string, HostCounters>& before,
                                       const std::map<std::string, HostCounters>& after,
                                       std::vector<CounterChange>* changes);
