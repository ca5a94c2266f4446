// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// The check told as it goes, for a person at a terminal: one status line on stderr,
// redrawn in place (which job runs, how much of the budget is used, how many nodes are
// through their lines), and each part of the report on stdout as soon as its job has
// ended. Where stderr is no terminal there is no status line, and the report comes
// whole at the end, byte for byte as a file or a pipe has always had it.

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "run/job.hpp"
#include "findings/findings.hpp"
#include "run/stop.hpp"

// Whether a node has printed all its lines yet.
using NodeDone = std::function<bool(int rank, const std::vector<std::string>& lines)>;

class Progress {
public:
    // `status_line`: draw the line on stderr; `report_as_it_goes`: print the text
    // report's parts to `report` as they are ready, rather than whole at the end.
    Progress(bool status_line, bool report_as_it_goes, std::FILE* report, const Budget& budget);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // A watch for run_job that shows the named job; `nodes` is 0 while not known.
    JobWatch watch(const std::string& job, int nodes, NodeDone done) const;
    // The parts of the text report that are ready and not yet printed.
    void report_so_far(const Findings& findings);
    // What of the text report is not yet printed, all of it if nothing was.
    void report_rest(const Findings& findings);
    // The status line wiped, so that what comes next starts on a clean line.
    void clear() const;

private:
    void print(const std::string& text) const;

    bool status_line_;
    bool as_it_goes_;
    std::FILE* report_;
    const Budget& budget_;
    bool head_printed_ = false;
    std::size_t verdicts_printed_ = 0;
};
