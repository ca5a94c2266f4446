// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Where each rank runs, from a job that ran a plain command (uname -n) through the
// user's launch prefix; and, when that job ran no node, whose fault that is: the
// command line's (the launcher refused it, or its lines cannot be read) or the nodes'.

#include "read/output.hpp"
#include "findings/findings.hpp"

// Fills in the host of every rank of a job of `ranks` (0 where the launch did not say:
// as many as printed a line). False, with the problem noted in the findings, when the
// job did not show where the nodes are.
bool place_nodes(Job placement, int ranks, Findings* findings);
