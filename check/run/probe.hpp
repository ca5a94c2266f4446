// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Below MPI, where MPI's own start failed though every host runs a plain command: the
// probe (exchanges-pairs --probe, see pairs/probe.hpp) started on every host through
// the same launcher, and the check's end of it, here, which listens for the hosts,
// tells each the others' addresses, and takes what each found. What it found is
// judged in judge/probe.hpp.

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "read/launcher.hpp"

// One host's probe, as it told the check.
struct HostProbe {
    bool hello = false;  // it reached the check
    bool pad = false;    // its large message to the check came
    bool nogo = false;   // the check's list of hosts, with its large message, never came to it
    bool done = false;   // it told what it tried
    std::vector<std::string> addresses;  // those it gave, to be tried by the others
    int tried = 0, worked = 0;
    double median_us = 0, max_us = 0;  // the small messages' round trips
};

// A try that failed: from host to host (indices), at one of the latter's addresses.
struct ProbeFailure {
    int from = 0;
    int to = 0;
    std::string address;
    std::string stage;  // "connect", "small" or "large"
    std::string why;    // "timeout", "refused", ...
};

struct ProbeRun {
    bool ran = false;        // the job was started
    std::string why_not;     // where it was not, in words
    std::vector<std::string> check_at;  // the check's addresses, given to the probes
    std::string interfaces;  // the launch's, where it names them
    double seconds = 0;
    std::string job_said;    // where the job failed: its launcher's words
    std::vector<HostProbe> hosts;  // by host index
    std::vector<std::vector<int>> told_peers;  // by host index: the hosts it was given to try
    std::vector<ProbeFailure> failures;
    int failures_untold = 0;       // past the most kept
};

// The probe of `hosts` hosts, whose keys (as their "host" lines tell them) are
// `host_of_key`, started by `program` (exchanges-pairs, with srun's --mpi=none before
// it where needed) through the launch prefix, within `within` seconds in all.
ProbeRun probe_hosts(const Launcher& launcher, const std::vector<std::string>& prefix,
                     const std::vector<std::string>& program, const std::map<std::string, int>& host_of_key,
                     int hosts, double within);

// Whether a probe's first words, "hello PROOF KEY PORT NAME ADDRESS...", are of this
// run's: PROOF the HMAC of "hello KEY PORT NAME" under the run's token, which only the
// probes the check started were given. A stray, or a local user who read a command
// line, cannot make one.
bool hello_of_this_run(const std::vector<std::string>& words, const std::string& token);

// Which hellos take a host's place: of this run's, from a host of the placement's (by
// its key), and the first for that host alone; every other is refused.
class HelloGate {
public:
    HelloGate(std::string token, const std::map<std::string, int>& host_of_key)
        : token_(std::move(token)), host_of_key_(host_of_key) {}
    // The host index the hello takes, -1 where it is refused.
    int admit(const std::vector<std::string>& words);

private:
    std::string token_;
    const std::map<std::string, int>& host_of_key_;
    std::set<int> heard_;
};
