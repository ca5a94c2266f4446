// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Where each rank runs, from the placement job: the pairs round's program as a plain
// command (exchanges-pairs --where) through the user's launch prefix, every rank saying
// its host; and, when that job did not place every rank, whose fault that is: the
// command line's (the launcher refused it, or its lines cannot be read) or the nodes'.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "read/output.hpp"
#include "findings/findings.hpp"
#include "judge/pairs.hpp"

// Fills in the host of every rank of a job of `ranks` (0 where the launch did not say:
// as many as printed a line), and `where` for the pairs round. False, with the problem
// noted in the findings, when the job did not show where every rank is. Where every
// rank is placed, `rename`, when given, may give hosts other names (Slurm's), from
// their names as placed.
using HostNames = std::function<std::map<std::string, std::string>(const std::vector<std::string>& hosts)>;
bool place_nodes(Job placement, int ranks, Findings* findings, pairs::Placement* where,
                 const HostNames& rename = {});
