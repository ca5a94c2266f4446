// SPDX-License-Identifier: BSD-3-Clause
// The drains as the outputs tell them: what the run's plan decided (findings/drains.hpp),
// or, where the run was not asked to drain, nothing, with every blamed host said as not
// drained.

#include "render/outputs.hpp"

const std::vector<Drain>& drains(const Findings& findings)
{
    return findings.drain_plan.drains;
}

std::vector<std::pair<std::string, std::string>> not_drained(const Findings& findings)
{
    if (findings.drain_plan.made) {
        return findings.drain_plan.left;
    }
    std::vector<std::pair<std::string, std::string>> said;
    for (const auto& [host, why] : blamed_hosts(findings)) {
        said.emplace_back(host, "not drained: the run was not asked to (--drain, --drain-lines), so Slurm was not asked");
    }
    return said;
}
