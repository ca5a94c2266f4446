// SPDX-License-Identifier: BSD-3-Clause
#include "placement.hpp"

#include "narration.hpp"

namespace {

// The launcher's first words, past the rules it draws around them.
std::string first_words(const Job& job)
{
    // Standard error is read first. A line without a lower-case letter is passed over, be it
    // blank, a rule or all in capitals.
    for (const auto* lines : {&job.untagged_err, &job.untagged_out}) {
        for (const std::string& line : *lines) {
            if (line.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) {
                return line;
            }
        }
    }
    return "";
}

}  // namespace

bool place_nodes(const Job& placement, Findings* findings)
{
    if (!placement.started) {
        findings->usage_problem("cannot start " + findings->launcher.program + ": " +
                                placement.start_error);
        return false;
    }
    // A rank's first line is taken as its host; a rank present without lines gets "?", so it still
    // counts as placed.
    for (const auto& [rank, lines] : placement.out) {
        findings->hosts[rank] = lines.empty() ? "?" : lines.front();
    }
    // Both are needed: a job that ends with a nonzero status fails the placement even if some
    // ranks named their hosts.
    if (!findings->hosts.empty() && placement.status == 0) {
        return true;
    }
    const std::string said = first_words(placement);
    const std::string refused = refusal(placement);
    // Asked before the status, so that a refused command line is told as a usage problem and not
    // blamed on the nodes.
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
    // Drops the hosts a failed job did name, so that no partial placement is left in the findings.
    findings->hosts.clear();
    return false;
}
