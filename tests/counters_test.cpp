// SPDX-License-Identifier: BSD-3-Clause
// The hosts' own counters, read from the plain command's lines at the start and at the
// end: what moved is told past its threshold, and lines no counter's are none.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "read/counters.hpp"

namespace {

// One host's lines, as rank 0 on host "h1" tells them.
std::map<std::string, HostCounters> told(const std::vector<std::string>& lines)
{
    Job job;
    job.out[0] = lines;
    return read_counters(job, {{0, "h1"}});
}

const std::string kQuiet = "counters eth0 carrier_changes 2 rx_errors 0 rx_crc_errors 0 rx_dropped 5 tx_dropped 0";
const std::string kTcp = "counters tcp out_segments 10000 retransmitted 40";

TEST(HostCounters, WhatMovedPastItsThresholdIsTold)
{
    struct Case {
        const char* name;
        std::vector<std::string> after;
        std::vector<std::string> codes;
    };
    for (const Case& test : {
             Case{"nothing moved", {kQuiet, kTcp}, {}},
             Case{"the link went down and up twice",
                  {"counters eth0 carrier_changes 6 rx_errors 0 rx_crc_errors 0 rx_dropped 5 tx_dropped 0", kTcp},
                  {"link_flapped"}},
             Case{"one frame failed its checksum",
                  {"counters eth0 carrier_changes 2 rx_errors 1 rx_crc_errors 1 rx_dropped 5 tx_dropped 0", kTcp},
                  {"receive_errors"}},
             // A host drops frames of protocols it does not run: a few are nothing.
             Case{"a few drops", {"counters eth0 carrier_changes 2 rx_errors 0 rx_crc_errors 0 rx_dropped 50 tx_dropped 0", kTcp},
                  {}},
             Case{"many drops", {"counters eth0 carrier_changes 2 rx_errors 0 rx_crc_errors 0 rx_dropped 505 tx_dropped 0", kTcp},
                  {"drops"}},
             Case{"2% of TCP's segments again", {kQuiet, "counters tcp out_segments 11000 retransmitted 60"},
                  {"tcp_retransmits"}},
             Case{"a few retransmissions of many segments", {kQuiet, "counters tcp out_segments 20000 retransmitted 45"},
                  {}},
             // A counter that went back was reset: what it counted since is what moved.
             Case{"a reset counter", {"counters eth0 carrier_changes 1 rx_errors 0 rx_crc_errors 0 rx_dropped 5 tx_dropped 0", kTcp},
                  {"link_flapped"}},
             Case{"read again on no host", {}, {}},
             Case{"lines no counter's", {"counters eth0 carrier_changes -1", "counters", "counters eth0 rx_errors x",
                                         "counters  rx_errors 4", "counters eth0 carrier_changes 99999999999999999999"},
                  {}},
         }) {
        std::vector<CounterChange> changes;
        const std::vector<CounterNote> notes = counter_notes(told({kQuiet, kTcp}), told(test.after), &changes);
        std::vector<std::string> codes;
        for (const CounterNote& note : notes) {
            codes.push_back(note.code);
            EXPECT_EQ(note.host, "h1") << test.name;
        }
        EXPECT_EQ(codes, test.codes) << test.name;
    }
}

TEST(HostCounters, TheSentencesSayHowMuch)
{
    std::vector<CounterChange> changes;
    const std::vector<CounterNote> notes = counter_notes(
        told({kQuiet, kTcp}),
        told({"counters eth0 carrier_changes 6 rx_errors 0 rx_crc_errors 0 rx_dropped 5 tx_dropped 0",
              "counters tcp out_segments 11000 retransmitted 61"}),
        &changes);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].what, "h1: eth0 lost its link 2 times during the check");
    EXPECT_EQ(notes[1].what, "h1: 2.1% of its TCP segments were retransmitted during the check (21 of 1000, all of "
                             "the host's TCP traffic)");
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].counter, "carrier_changes");
    EXPECT_EQ(changes[0].change, 4);
}

// Each host's counters come from the lowest rank of it that told them; a rank the job
// does not have tells nothing.
TEST(HostCounters, EachHostIsToldByItsLowestRank)
{
    Job job;
    job.out[0] = {"host a 0a", kQuiet};
    job.out[1] = {"host a 0a", "counters eth0 carrier_changes 9"};
    job.out[2] = {"host b 0b", "counters eth1 carrier_changes 3"};
    job.out[7] = {"counters eth9 carrier_changes 3"};
    const std::map<std::string, HostCounters> hosts = read_counters(job, {{0, "a"}, {1, "a"}, {2, "b"}});
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts.at("a").at("eth0").at("carrier_changes"), 2);
    EXPECT_EQ(hosts.at("b").at("eth1").at("carrier_changes"), 3);
}

}  // namespace
