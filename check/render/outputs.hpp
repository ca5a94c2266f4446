// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// The findings in each form the check writes: the report for a person, whole or in
// its parts as the run goes; JSON for a script; and the forms that an admin's other
// tools read: JUnit XML for CI (Jenkins, GitLab), the Prometheus text format for the
// node exporter's textfile collector, and the Slurm commands that drain the hosts the
// verdict blames.

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "findings/findings.hpp"
#include "run/slurm.hpp"

// The text report, and its parts in order, for a report told as the run goes: the
// launcher, the hosts and the pairs round; one program's verdict; the sum by host
// pair and the last word.
std::string text_report(const Findings& findings);
std::string head_text(const Findings& findings);
std::string verdict_text(const Findings& findings, const narration::Verdict& verdict);
std::string closing_text(const Findings& findings);

// Where an output goes as it is made, a piece at a time: at thousands of hosts with
// many paths cut, the JSON and the JUnit reports name a million pairs, hundreds of
// megabytes that need not be whole in memory at once.
using Sink = std::function<void(std::string_view)>;

// Text made a little at a time and handed to a sink a megabyte at once.
class Pieces {
public:
    explicit Pieces(const Sink& out) : out_(out) {}
    std::string& text() { return text_; }
    // Hands on what is made once it is a megabyte.
    void ready()
    {
        if (text_.size() >= kPiece) {
            flush();
        }
    }
    void flush()
    {
        if (!text_.empty()) {
            out_(text_);
            text_.clear();
        }
    }

private:
    static constexpr std::size_t kPiece = std::size_t{1} << 20;
    const Sink& out_;
    std::string text_;
};

std::string json_report(const Findings& findings);
void json_report(const Findings& findings, const Sink& out);

// Past this many hosts in the round, the outputs that would list every pair of hosts
// list only the pairs with something to tell: JUnit folds the rest into a case for
// each host, the metrics leave them out. A thousand hosts are half a million pairs,
// more cases than a CI page and more series than a collector should take.
constexpr int kPairsOneByOneUpTo = 128;

// One testsuite per program and one for the pairs round; a testcase per node in a
// program's, per pair of hosts in the round's (past kPairsOneByOneUpTo hosts, per
// pair that failed or was not tried, and one per host for the rest).
std::string junit_report(const Findings& findings);
void junit_report(const Findings& findings, const Sink& out);

// The pairs round as a map of host pairs, in SVG (render/map.cpp).
std::string host_pair_map(const Findings& findings);

// The run's gauges; `now` in seconds since the epoch, when the run ended.
// `last_success` is when an earlier run last passed, as the file it replaces says
// (last_success_from), below 0 where none is known: a run that did not pass carries
// it on, so that an alert can tell how long the cluster has gone without one.
std::string prometheus_metrics(const Findings& findings, double now, double last_success = -1);
// The last success an earlier run's metrics tell, -1 where they tell none.
double last_success_from(const std::string& metrics);

// Writes a file whole or not at all, as a collector that may read it at any moment
// needs: a temporary file beside it, then renamed over it. False with the reason when
// it could not.
bool write_atomically(const std::string& path, const std::string& text, std::string* why);
// The same, of what `write` hands its sink as it makes it. Where `write` throws, the
// file is left empty, as a run that could not say must not leave an earlier run's
// words standing, and what it threw goes on to the caller.
bool write_atomically(const std::string& path, const std::function<void(const Sink&)>& write, std::string* why);

// The drains a run's outputs tell: its plan's where it was asked to drain; otherwise
// none, and every blamed host among those not drained, since Slurm was not asked.
const std::vector<Drain>& drains(const Findings& findings);
std::vector<std::pair<std::string, std::string>> not_drained(const Findings& findings);
