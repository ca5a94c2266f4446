// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <string>
#include <vector>

#include "run/job.hpp"
#include "judge/narration.hpp"

// What a checker is told on its command line, before "--" and the launch line itself:
//   --nodes N --tags openmpi|openmpi5|mpich|slurm|content [--NAME VALUE | --NAME]...
// The job is launched once, before the first test, and every test reads the result.
struct Launch {
    int nodes = 0;
    TagStyle tags = TagStyle::open_mpi;
    std::vector<std::string> command;
    std::vector<std::pair<std::string, std::string>> options;

    bool has(const std::string& name) const;
    long long number(const std::string& name) const;
};

const Launch& launch();
const Job& job();

// printf into a std::string, for building the exact lines a node must print.
using narration::format;
