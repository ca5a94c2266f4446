// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Where each rank runs, from a job that ran a plain command (uname -n) through the
// user's launch prefix; and, when that job ran no node, whose fault that is: the
// command line's (the launcher refused it, or its lines cannot be read) or the nodes'.

#include "job.hpp"
#include "report.hpp"

// Fills in the host of every rank. False, with the problem noted in the findings,
// when the job did not show where the nodes are.
bool place_nodes(const Job& placement, Findings* findings);
