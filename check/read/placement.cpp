// SPDX-License-Identifier: BSD-3-Clause
#include "read/placement.hpp"

#include "judge/narration.hpp"
#include "read/launcher.hpp"
#include "text.hpp"

// Turns the finished placement job into a map of ranks to hosts, or into a note of whose fault it
// is that there is none. A job that never started returns early, with `where` untouched. Otherwise
// the output is placed twice, first to settle the job's size and then with the tags past that size
// cut. A full placement is copied into the findings; anything less is sorted into a usage or a
// cluster problem.
bool place_nodes(Job placement, int ranks, Findings* findings, pairs::Placement* where, const HostNames& rename)
{
    if (placement.check_failed) {
        findings->own_failure = "could not start the placement job: " + placement.start_error;
        return false;
    }
    if (!placement.started) {
        findings->usage_problem("cannot start " + findings->launcher.program + ": " + placement.start_error,
                                "launcher");
        return false;
    }
    // The job's size as the launcher told its ranks, or as the launch asked, or else as
    // many as said where they run: a tag past it is no rank's.
    *where = pairs::place(placement);
    // The size told by the ranks wins over the caller's. With neither, tags 0, 1, 2 and 7 give
    // four labels, so the size is 4 and tag 7 falls outside it.
    if (where->world > 0) {
        ranks = where->world;
    } else if (ranks == 0) {
        ranks = static_cast<int>(where->label.size());
    }
    placement.keep_ranks_below(ranks);
    *where = pairs::place(placement);
    if (!placement.damage().empty()) {
        findings->placement_damage = placement.damage();
    }
    // Without any tag or given size `ranks` is still 0, which must not pass as complete. A nonzero
    // exit status fails even a full placement.
    if (ranks > 0 && where->complete(ranks) && placement.status == 0) {
        // Renaming comes before the copies below, so the findings take the new names.
        if (rename) {
            pairs::rename_hosts(where, rename(where->hosts));
        }
        findings->ranks = ranks;
        findings->hosts = where->label;
        findings->round_hosts = where->hosts;
        findings->shared_names = where->shared_names;
        for (const auto& [host, count] : where->listed_again) {
            findings->listed_again.push_back(narration::format(
                "the launch lists %s more than once, under other names or addresses: %d ranks run there, and the "
                "launcher counted at most %d on any one of its names, as on several hosts",
                where->hosts[static_cast<std::size_t>(host)].c_str(), count.first, count.second));
        }
        return true;
    }
    const std::string said = first_words(placement);
    const std::string refused = refusal(placement);
    // A refusal is looked for first, since it explains missing tags better than the branches
    // below.
    if (!refused.empty()) {
        // Open MPI will not run as root unless told; a check needs no root.
        const bool as_root = refused.find("as root") != std::string::npos;
        findings->usage_problem("the launcher refused to run: " + refused +
                                    (as_root ? " Run the check as an ordinary user." : ""),
                                "launcher");
    } else if (placement.status == 0 && where->label.empty()) {
        // It ran, but no line said which rank wrote it.
        findings->usage_problem(
            "the launcher's lines carry no rank tag the check can read; leave out the launch "
            "options that change its output (such as --timestamp-output)" +
            (said.empty() ? "" : ": \"" + said + "\""));
    } else {
        // Also reached with status 0 when only some ranks are labelled, such as 3 of 4.
        findings->cluster_problem(
            narration::format("the launcher could not run a plain command for every rank (%s; %zu of %d ranks "
                              "said where they run)",
                              text::status_words(placement.status).c_str(), where->label.size(), ranks) +
            (said.empty() ? "" : ": " + said));
    }
    findings->hosts.clear();
    findings->ranks = 0;
    return false;
}
