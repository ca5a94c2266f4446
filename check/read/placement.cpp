// SPDX-License-Identifier: BSD-3-Clause
#include "read/placement.hpp"

#include "judge/narration.hpp"
#include "read/launcher.hpp"

bool place_nodes(Job placement, int ranks, Findings* findings)
{
    if (placement.check_failed) {
        findings->own_failure = "could not start the placement job: " + placement.start_error;
        return false;
    }
    if (!placement.started) {
        findings->usage_problem("cannot start " + findings->launcher.program + ": " +
                                placement.start_error);
        return false;
    }
    // Every rank prints one line: where the launch did not say how many there are, as
    // many as printed one, and a tag past them is no rank's.
    if (ranks == 0) {
        for (const auto& [rank, lines] : placement.out) {
            ranks += lines.empty() ? 0 : 1;
        }
    }
    placement.keep_ranks_below(ranks);
    for (const auto& [rank, lines] : placement.out) {
        findings->hosts[rank] = lines.empty() ? "?" : lines.front();
    }
    findings->ranks = ranks;
    if (!placement.damage().empty()) {
        findings->placement_damage = placement.damage();
    }
    if (!findings->hosts.empty() && placement.status == 0) {
        return true;
    }
    const std::string said = first_words(placement);
    const std::string refused = refusal(placement);
    if (!refused.empty()) {
        findings->usage_problem("the launcher refused to run: " + refused);
    } else if (placement.status == 0) {
        // It ran, but no line said which rank wrote it.
        findings->usage_problem(
            "the launcher's lines carry no rank tag the check can read; leave out the launch "
            "options that change its output (such as --timestamp-output)" +
            (said.empty() ? "" : ": \"" + said + "\""));
    } else {
        findings->cluster_problem(
            narration::format("the launcher could not run a plain command on the nodes (status %d)",
                              placement.status) +
            (said.empty() ? "" : ": " + said));
    }
    findings->hosts.clear();
    findings->ranks = 0;
    return false;
}
