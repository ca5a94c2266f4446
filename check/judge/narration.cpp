// SPDX-License-Identifier: BSD-3-Clause
#include "judge/narration.hpp"

#include "read/crash.hpp"
#include "read/launcher.hpp"
#include "run/stop.hpp"
#include "text.hpp"

#include <algorithm>
#include <cinttypes>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

namespace narration {

// The wording ends in a blank, which counts: judge_ring compares a node's line with this text for
// equality, so a change of one character here would fail every greeting. For rank 3 of 4 the next
// node is 0, and the text names 3, then 0.
std::string greeting(int rank, int next)
{
    return format("Goodbye cruel world, this is node %d sending my regards to node %d. ", rank, next);
}

// The order of the arguments follows the sentence: the sender of the message first, the node that
// prints the line second. Its trailing blank is part of the text compared, as in the greeting.
std::string acknowledgement(int previous, int rank)
{
    return format("Don't do it node %d, this is node %d receiving your cry for help! ", previous,
                  rank);
}

std::string entered(int bound)
{
    return format("Master Node: The number you entered was %d ", bound);
}

// Bound 10 and number -4 give "A random number between -10 and 10 is -4". The minus before the
// first bound is literal text in the format, not the sign of the argument.
std::string master_draw(int bound, int number)
{
    return format("Master Node: A random number between -%d and %d is %d", bound, bound, number);
}

// It serves for two of a worker's lines in judge_broadcast_sum: the first, where the number must
// still be 0, and the second, where it must be the one the master drew. Only the value tells them
// apart.
std::string worker_number(int rank, int bound, int number)
{
    return format("Node %d: My random number between -%d and %d is %d", rank, bound, bound, number);
}

std::string worker_draw(int rank, int bound, int number)
{
    return format("Node %d: The next random number between -%d and %d is %d", rank, bound, bound,
                  number);
}

// The total is 64 bits wide, since many numbers that each fit an int can add up to more than one
// holds. The node count is in the text too, which is how a job of one gives itself away.
std::string sum(int size, std::int64_t total)
{
    return format("Master Node: The sum of these %d random numbers is %" PRId64, size, total);
}

std::string announcement(int number, int bound, int destination)
{
    return format("Master Node: The random number %d between -%d and %d is being sent to node %d",
                  number, bound, bound, destination);
}

// The sender is fixed at 0, as in this program the master alone sends numbers, so a receipt that
// names another node does not match.
std::string receipt(int rank, int number)
{
    return format("Node %d: The random number %d was received from node %d", rank, number, 0);
}

// Takes the number after the last blank. It gives 0 where there is no blank, no digits follow it
// or the value overflows, so 0 alone proves nothing: the callers print the expected line again
// with the result and compare the two. "is -4" gives -4, and "is 4x" gives 4, which the comparison
// then turns down.
std::int64_t last_number(const std::string& line)
{
    // Any number: the line is compared to the letter after, with this number in it.
    const std::size_t at = line.rfind(' ');
    std::int64_t number = 0;
    if (at != std::string::npos) {
        std::from_chars(line.data() + at + 1, line.data() + line.size(), number);
    }
    return number;
}

// True says only that the prefix matched, not that a number followed: without digits, or with one
// too large for an int, the number is 0. Where the prefix does not match, the caller's number is
// left as it was. Callers must still compare the whole line with the one the number would give.
bool number_after(const std::string& line, const std::string& prefix, int* number)
{
    if (line.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    *number = 0;
    std::from_chars(line.data() + prefix.size(), line.data() + line.size(), *number);
    return true;
}

namespace {

// Both ends count as within: with bound 10, -10 and 10 pass and 11 does not. The bound is taken by
// its size, so -10 allows the same numbers, and it is widened first because the lowest int has no
// positive counterpart in an int.
bool in_range(std::int64_t number, int bound)
{
    return std::llabs(number) <= std::llabs(static_cast<long long>(bound));
}

// What every verdict shares: the job's end, nodes that were killed, lines from ranks
// that should not exist, output cut short, and the passing verdict once nothing is
// wrong.
void finish_verdict(const Job& job, Verdict* verdict, std::vector<std::string>* by_rank)
{
    // A judge calls this once its exchanges and its words for each rank are complete, since both
    // are changed below and the list of troubles is then replaced as a whole. Anything a judge
    // wants to add to the troubles itself must come after this call.
    verdict->status = job.status;
    verdict->timed_out = job.timed_out;
    verdict->stalled = job.stalled;
    verdict->interrupted_by = job.interrupted_by;
    verdict->seconds = job.seconds;
    std::string unnamed;
    const std::map<int, std::string> killed = killed_ranks(job, &unnamed);
    // Once a node has died the launcher tears the job down, and once the check was
    // interrupted it did: messages that never came say nothing of the network then,
    // and only those shown to have arrived still count.
    if (!killed.empty() || !unnamed.empty() || job.interrupted_by) {
        // Only failed exchanges go. In a ring where node 2 was killed, 0 to 1 still counts if node
        // 1 acknowledged it, while the silence after node 2 is not held against a pair of hosts.
        auto& exchanges = verdict->exchanges;
        exchanges.erase(std::remove_if(exchanges.begin(), exchanges.end(),
                                       [](const Exchange& exchange) { return !exchange.worked; }),
                        exchanges.end());
    }
    for (const auto& [rank, how] : killed) {
        // The rank comes from what was read in the job's output, so it is checked before it is
        // used as an index. What the judge already found wrong with the rank stays in front,
        // joined by "; ".
        if (rank >= 0 && rank < verdict->nodes) {
            (*by_rank)[static_cast<std::size_t>(rank)] += std::string(
                (*by_rank)[static_cast<std::size_t>(rank)].empty() ? "" : "; ") + how;
        }
    }
    // Where a rank's own backtrace says where it died: inside the MPI library it is the
    // stack's fault, not its host's, and its code says so.
    std::map<int, std::string> crash_codes;
    for (const auto& [rank, lines] : job.err) {
        if (rank < 0 || rank >= verdict->nodes) {
            continue;
        }
        if (const std::optional<Crash> crash = read_crash(lines)) {
            std::string& what = (*by_rank)[static_cast<std::size_t>(rank)];
            what += (what.empty() ? "" : "; ") + crash_words(*crash);
            crash_codes[rank] = crash_code(*crash);
        }
    }
    std::vector<Trouble> troubles;
    // Taken after the deaths and crashes were added to the ranks' words, so a rank that printed
    // all its lines and then died keeps the job from passing for one that merely hung at its exit.
    const bool all_told = std::all_of(by_rank->begin(), by_rank->end(),
                                      [](const std::string& what) { return what.empty(); });
    const std::string interruption =
        job.interrupted_by ? "interrupted by " + signal_name(job.interrupted_by) : "";
    // The wording depends on whether any rank printed at all, on either stream. It is used only
    // where the job stalled.
    const std::string quiet =
        job.out.empty() && job.err.empty()
            ? format("no rank had printed a line after %.1f s, and it was stopped after %.1f s", job.quiet_seconds,
                     job.seconds)
            : format("nothing more came for %.1f s, and it was stopped after %.1f s", job.quiet_seconds, job.seconds);
    // One cause at most is told for the job's end, the first that fits, so the order matters. A
    // job that was stopped usually ends with a bad status as well; with the status tested last, it
    // is told as timed out, held, stalled or interrupted and not also as a failure of the
    // launcher. Rank -1 marks a trouble of the whole job.
    if (!job.started && !job.start_error.empty()) {
        troubles.push_back({-1, "the launcher could not be started: " + job.start_error, "launcher_not_started"});
    } else if (job.stopped() && all_told && verdict->nodes > 0) {
        // A job that hangs in its exit, not in an exchange: no node is to blame.
        troubles.push_back({-1, job.timed_out ? "every rank printed its lines; the job did not exit"
                                : job.stalled ? "every rank printed its lines; the job did not exit (" + quiet + ")"
                                              : "every rank printed its lines; the job was " +
                                                    interruption + " before it exited",
                                "hangs_at_exit"});
    } else if (job.timed_out) {
        troubles.push_back({-1, "timed out: the job was stopped", "timed_out"});
    } else if (!job.held_by.empty()) {
        // Tested before the stall, so a job that was both held back and silent is told with the
        // launcher's own reason for it.
        troubles.push_back({-1, "the launcher would not start it now, and it was stopped: \"" + job.held_by + "\"",
                                "not_started_now"});
    } else if (job.stalled) {
        troubles.push_back({-1, "the job stalled: " + quiet, "stalled"});
    } else if (job.interrupted_by) {
        troubles.push_back({-1, interruption + ": the job was stopped", "interrupted"});
    } else if (job.status != 0) {
        // Where no node printed a line, the launcher's own first words say why: a host
        // it could not reach, a daemon it could not start.
        const bool none_spoke = std::all_of(job.out.begin(), job.out.end(),
                                            [](const auto& node) { return node.second.empty(); });
        const std::string said = first_words(job);
        // And the ranks' own reason, where they ended before MPI started: the
        // launcher's words say only that they ended.
        troubles.push_back({-1, "the launcher ended with " + text::status_words(job.status) +
                                    (none_spoke && !said.empty() ? ", no rank having started: \"" + said + "\"" : "") +
                                    start_failure_told(job, said, none_spoke),
                                "launcher_failed"});
    }
    if (!unnamed.empty() && killed.empty()) {
        troubles.push_back({-1, "a rank was killed: " + unnamed + " (the launcher does not say which)", "rank_killed"});
    }
    // Lines of ranks past the job's size are no node's: the job's, told once.
    for (const auto& [rank, lines] : job.out) {
        // Ranks run from 0 to one below the job's size: in a job of 4, a line tagged 4 is already
        // stray. The judges ask only for the ranks within, so such lines would otherwise go
        // unnoticed.
        if (rank < 0 || rank >= verdict->nodes) {
            troubles.push_back({-1, format("a line no rank of this job of %d could have printed, tagged as rank %d: \"%s\"",
                                           verdict->nodes, rank, lines.empty() ? "" : lines.front().substr(0, 200).c_str()),
                                    "stray_rank"});
            break;
        }
    }
    if (!job.damage().empty()) {
        troubles.push_back({-1, job.damage(), "output_damaged"});
    }
    // A failed job's launcher may explain itself on standard output; a good job's may not.
    if (job.status == 0 && !job.untagged_out.empty()) {
        troubles.push_back({-1, "untagged lines on standard output: " + job.untagged_out.front(), "untagged_output"});
    }
    for (int rank = 0; rank < verdict->nodes; ++rank) {
        std::string& what = (*by_rank)[static_cast<std::size_t>(rank)];
        if (!what.empty()) {
            // A stopped job may explain why a rank's lines are missing, so the stop is added to
            // its words. A rank that was killed has its own explanation and is left without it.
            if (job.stopped() && killed.count(rank) == 0) {
                what += job.timed_out ? "; timed out" : job.stalled ? "; stalled" : "; interrupted";
            }
            const auto crashed = crash_codes.find(rank);
            // The code of a crash takes the place of the general "narration", so that a fault
            // inside the MPI library can be told from lines that were merely wrong or missing.
            troubles.push_back({rank, what, crashed != crash_codes.end() ? crashed->second : "narration"});
        }
    }
    verdict->troubles = troubles;
    // A pass is the absence of any trouble, the job's or a rank's. Every check above must
    // therefore leave its trace in the list, or the run passes in spite of it.
    verdict->passed = troubles.empty();
}

// Nodes that each ran as a job of one, told apart by the lines of such a job.
bool all_singletons(const Job& job, int nodes, const std::vector<std::string>& lines_of_one)
{
    // A job of one rightly prints the lines of a job of one, so fewer than two nodes never count.
    // Empty expected lines are turned down too, or a job in which nobody printed would match.
    if (nodes < 2 || lines_of_one.empty()) {
        return false;
    }
    for (int rank = 0; rank < nodes; ++rank) {
        if (job.lines(rank) != lines_of_one) {
            return false;
        }
    }
    return true;
}

Verdict opened(const char* program, int nodes)
{
    Verdict verdict;
    verdict.program = program;
    verdict.nodes = nodes;
    return verdict;
}

// Must follow finish_verdict, which sets both the troubles and the pass anew and would wipe this
// out. The mismatch goes to the front because it explains the wrong lines told after it.
void note_singletons(Verdict* verdict)
{
    verdict->singletons = true;
    verdict->troubles.insert(verdict->troubles.begin(),
                             {-1, "every rank ran as rank 0 of 1: the launcher and the MPI library "
                                  "the programs were built with do not match"});
    verdict->passed = false;
}

}  // namespace

// How many lines a node prints when all goes well; the numbers must agree with what the judges
// below accept. With 4 nodes, yollick's master prints 3 lines, one for each worker, and each
// worker prints 1.
std::size_t lines_of_node(const std::string& program, int rank, int nodes)
{
    if (program == "skorvel") {
        return 2;
    }
    if (program == "drevanth") {
        return rank == 0 ? 4 : 3;
    }
    if (program == "yollick") {
        return rank == 0 ? static_cast<std::size_t>(nodes - 1) : 1;
    }
    return 1;  // a plain command's one line
}

Verdict judge_ring(const Job& job, int nodes)
{
    Verdict verdict = opened("skorvel", nodes);
    std::vector<std::string> trouble(static_cast<std::size_t>(nodes));
    std::vector<bool> acknowledged(static_cast<std::size_t>(nodes), false);
    std::vector<bool> greeted(static_cast<std::size_t>(nodes), false);
    for (int rank = 0; rank < nodes; ++rank) {
        // The ring closes on itself: with 4 nodes, rank 3 sends to 0, and rank 0 hears from 3.
        // Adding the node count before the remainder keeps rank 0's previous node from coming out
        // as -1.
        const int next = (rank + 1) % nodes;
        const int previous = (rank - 1 + nodes) % nodes;
        const std::vector<std::string>& lines = job.lines(rank);
        std::string& what = trouble[static_cast<std::size_t>(rank)];
        greeted[static_cast<std::size_t>(rank)] = !lines.empty() && lines[0] == greeting(rank, next);
        int heard = 0;
        if (lines.empty()) {
            what = "no greeting";
        } else if (lines[0] != greeting(rank, next)) {
            what = "a wrong greeting: \"" + lines[0] + "\"";
        } else if (lines.size() == 1) {
            what = "a greeting without its acknowledgement";
        } else if (lines[1] == acknowledgement(previous, rank)) {
            // Set before the extra lines are looked at: a node that says too much still got its
            // message, so the exchange counts as worked though the node has a trouble.
            acknowledged[static_cast<std::size_t>(rank)] = true;
            if (lines.size() > 2) {
                what = "more lines than its two";
            }
        } else if (number_after(lines[1], "Don't do it node ", &heard) &&
                   lines[1] == acknowledgement(heard, rank)) {
            what = format("a wrong number: acknowledged rank %d, not rank %d", heard, previous);
        } else {
            what = "a wrong acknowledgement: \"" + lines[1] + "\"";
        }
    }
    // Each node's acknowledgement shows that its previous node's message arrived. A
    // missing one blames the message into it or out of it (the two travel together);
    // one message that explains two missing acknowledgements is the likelier fault.
    // Where an end never greeted, it never got as far as the exchange (a launch that
    // never started it, or a budget spent first): nothing is known of the message.
    std::vector<bool> explained(static_cast<std::size_t>(nodes), false);
    // With 4 nodes, if nodes 1 and 2 greeted but did not acknowledge, this loop records 1 to 2 as
    // failed and marks both as explained, while 2 to 3 and 3 to 0 count as worked. A job of one is
    // left out, as its message goes to itself.
    for (int rank = 0; rank < nodes && nodes > 1; ++rank) {
        const int next = (rank + 1) % nodes;
        if (!greeted[static_cast<std::size_t>(next)] || !greeted[static_cast<std::size_t>(rank)]) {
            continue;
        }
        if (acknowledged[static_cast<std::size_t>(next)]) {
            verdict.exchanges.push_back({rank, next, true});
        } else if (!acknowledged[static_cast<std::size_t>(rank)] &&
                   !explained[static_cast<std::size_t>(rank)]) {
            verdict.exchanges.push_back({rank, next, false});
            explained[static_cast<std::size_t>(rank)] = true;
            explained[static_cast<std::size_t>(next)] = true;
        }
    }
    // Takes the missing acknowledgements that no single message paired up, and blames the message
    // into the node. If nodes 1, 2 and 3 of 4 are missing theirs, the loop above blames 1 to 2,
    // and this one adds 2 to 3 for node 3.
    for (int rank = 0; rank < nodes && nodes > 1; ++rank) {
        const int previous = (rank - 1 + nodes) % nodes;
        if (!acknowledged[static_cast<std::size_t>(rank)] && !explained[static_cast<std::size_t>(rank)] &&
            greeted[static_cast<std::size_t>(rank)] && greeted[static_cast<std::size_t>(previous)]) {
            verdict.exchanges.push_back({previous, rank, false});
        }
    }
    finish_verdict(job, &verdict, &trouble);
    // Each of them believes it is rank 0 with itself as both neighbours, so the launcher's tags
    // differ while the lines are all the same.
    if (all_singletons(job, nodes, {greeting(0, 0), acknowledgement(0, 0)})) {
        note_singletons(&verdict);
    }
    return verdict;
}

Verdict judge_broadcast_sum(const Job& job, int nodes, int bound)
{
    Verdict verdict = opened("drevanth", nodes);
    std::vector<std::string> trouble(static_cast<std::size_t>(nodes));

    const std::vector<std::string>& master = job.lines(0);
    bool drew = false;
    int number = 0;
    std::string& master_trouble = trouble[0];
    if (master.empty()) {
        master_trouble = "no output";
    } else if (master[0] != "" || master.size() < 2 || master[1] != entered(bound)) {
        master_trouble = "a wrong opening: \"" + master[std::min<std::size_t>(1, master.size() - 1)] + "\"";
    } else if (master.size() < 3) {
        master_trouble = "no number drawn";
    } else {
        // A number too large for an int changes in the cast, and the line printed again from it no
        // longer matches, so it is told as a wrong draw line.
        number = static_cast<int>(last_number(master[2]));
        if (master[2] != master_draw(bound, number)) {
            master_trouble = "a wrong draw line: \"" + master[2] + "\"";
        } else {
            // Set even when the number is out of range: the master did draw and send it, so the
            // workers can still be held to it.
            drew = true;
            if (!in_range(number, bound)) {
                master_trouble = format("a number out of range: %d", number);
            }
        }
    }

    // The master's own number is part of the sum. If it drew 3 and two workers drew -5 and 4, the
    // total is 2.
    std::int64_t total = number;
    bool all_drew = drew;
    for (int rank = 1; rank < nodes; ++rank) {
        const std::vector<std::string>& lines = job.lines(rank);
        std::string& what = trouble[static_cast<std::size_t>(rank)];
        if (lines.empty()) {
            what = "no output";
        } else if (lines[0] != worker_number(rank, bound, 0)) {
            what = "a wrong first line: \"" + lines[0] + "\"";
        } else if (lines.size() < 2) {
            what = "no broadcast received";
        } else if (drew && lines[1] != worker_number(rank, bound, number)) {
            what = format("a wrong number: got %" PRId64 " from the broadcast, the master sent %d",
                          last_number(lines[1]), number);
        } else if (lines.size() < 3) {
            what = "no number drawn after the broadcast";
        } else {
            const std::int64_t own = last_number(lines[2]);
            if (lines[2] != worker_draw(rank, bound, static_cast<int>(own))) {
                what = "a wrong draw line: \"" + lines[2] + "\"";
            } else if (!in_range(own, bound)) {
                what = format("a number out of range: %" PRId64, own);
            } else if (lines.size() > 3) {
                what = "more lines than its three";
            }
            total += own;
        }
        // One rank short of its lines leaves the total incomplete, and the master's sum is then
        // not compared with it: the silence of a worker is not told as bad arithmetic of the
        // master.
        all_drew = all_drew && lines.size() >= 3;
    }

    if (drew && master_trouble.empty()) {
        if (master.size() < 4) {
            master_trouble = "a missing sum";
        } else if (master[3] != sum(nodes, last_number(master[3]))) {
            master_trouble = "a wrong sum line: \"" + master[3] + "\"";
        } else if (all_drew && last_number(master[3]) != total) {
            master_trouble = format("a wrong sum: %" PRId64 ", the numbers add up to %" PRId64,
                                    last_number(master[3]), total);
        } else if (master.size() > 4) {
            master_trouble = "more lines than its four";
        }
    }
    finish_verdict(job, &verdict, &trouble);
    if (nodes > 1 && !master.empty()) {
        bool singletons = true;
        for (int rank = 0; rank < nodes && singletons; ++rank) {
            const std::vector<std::string>& lines = job.lines(rank);
            // A program alone in its job plays the master and prints the master's four lines, the
            // last a sum over 1 number. Every rank must look so; one that does not ends the
            // search.
            singletons = lines.size() == 4 && lines[3].find("sum of these 1 random") != std::string::npos;
        }
        if (singletons) {
            note_singletons(&verdict);
        }
    }
    return verdict;
}

Verdict judge_master_workers(const Job& job, int nodes, int bound)
{
    Verdict verdict = opened("yollick", nodes);
    std::vector<std::string> trouble(static_cast<std::size_t>(nodes));

    const std::vector<std::string>& master = job.lines(0);
    std::vector<int> sent(static_cast<std::size_t>(nodes), 0);
    std::vector<bool> announced(static_cast<std::size_t>(nodes), false);
    for (int destination = 1; destination < nodes; ++destination) {
        const std::size_t at = static_cast<std::size_t>(destination - 1);
        // Worker 1 is announced on the master's first line, hence the index one lower. Leaving the
        // loop here or at a malformed line keeps all later workers as not announced, so no
        // exchange is recorded for them.
        if (at >= master.size()) {
            trouble[0] = format("stopped before serving rank %d", destination);
            break;
        }
        int number = 0;
        number_after(master[at], "Master Node: The random number ", &number);
        if (master[at] != announcement(number, bound, destination)) {
            trouble[0] = "a wrong announcement: \"" + master[at] + "\"";
            break;
        }
        // Noted without leaving the loop: the number was still sent, so its worker is compared
        // with it and the exchange is recorded.
        if (!in_range(number, bound)) {
            trouble[0] = format("a number out of range: %d", number);
        }
        sent[static_cast<std::size_t>(destination)] = number;
        announced[static_cast<std::size_t>(destination)] = true;
    }
    if (trouble[0].empty() && master.size() > static_cast<std::size_t>(std::max(nodes - 1, 0))) {
        trouble[0] = "more lines than one per worker";
    }

    for (int rank = 1; rank < nodes; ++rank) {
        const std::vector<std::string>& lines = job.lines(rank);
        std::string& what = trouble[static_cast<std::size_t>(rank)];
        const bool was_sent = announced[static_cast<std::size_t>(rank)];
        const int number = sent[static_cast<std::size_t>(rank)];
        int got = 0;
        bool received = false;
        if (lines.empty()) {
            // Silence is the network's only where the master announced a number for this worker.
            // Otherwise the fault lies earlier, in the master, and the words say so.
            what = was_sent ? "no number received" : "no number received; the master never sent it";
        } else if (number_after(lines[0], format("Node %d: The random number ", rank), &got) &&
                   lines[0] == receipt(rank, got)) {
            if (was_sent && got != number) {
                what = format("a wrong number: got %d, the master sent %d", got, number);
            } else if (!was_sent) {
                what = format("a number the master never announced: %d", got);
            } else {
                // Only a well-formed receipt with the very number the master sent counts as
                // arrived. Announced 7 and received 7 is a worked exchange, even if the worker
                // then prints a line too many; received 8 is a failed one.
                received = true;
                if (lines.size() > 1) {
                    what = "more lines than its one";
                }
            }
        } else {
            what = "a wrong line: \"" + lines[0] + "\"";
        }
        // Pairs are recorded only for numbers the master announced. A failed one may still be
        // dropped in finish_verdict, where a death or an interruption accounts for it.
        if (was_sent) {
            verdict.exchanges.push_back({0, rank, received});
        }
    }
    finish_verdict(job, &verdict, &trouble);
    // A job of one prints nothing; singletons show as nodes that all stayed silent
    // and a launcher content with that.
    if (nodes > 1 && job.status == 0 && job.out.empty()) {
        note_singletons(&verdict);
    }
    return verdict;
}

// One line for the whole verdict: the job's own troubles, with a rank below 0, stand without a
// rank, the others name theirs. A ring where rank 2 printed nothing may read "skorvel: failed;
// rank 2: no greeting".
std::string describe(const Verdict& verdict)
{
    std::string text = verdict.program + (verdict.passed ? ": passed" : ": failed");
    for (const Trouble& trouble : verdict.troubles) {
        text += trouble.rank < 0 ? "; " + trouble.what
                                 : format("; rank %d: ", trouble.rank) + trouble.what;
    }
    return text;
}

}  // namespace narration
