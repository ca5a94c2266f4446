// SPDX-License-Identifier: BSD-3-Clause
// exchanges-check [options] -- LAUNCH...
//
// Runs skorvel, drevanth and yollick through the user's own launch prefix and judges
// every node's narration to the letter, then says node by node and host by host what
// worked. One time budget bounds the whole run, and a stopping signal ends it with a
// report of what it had. Exit status 0 when everything passed, 1 when a check failed,
// 2 when the command line was wrong or the launcher refused it or could not be
// started, 3 when the check itself could not carry the run through (a system call
// failed, or the report or an output file could not be written), 128 + the signal
// when interrupted.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "host_key.hpp"
#include "read/crash.hpp"
#include "read/launcher.hpp"
#include "judge/narration.hpp"
#include "render/outputs.hpp"
#include "read/placement.hpp"
#include "render/progress.hpp"
#include "findings/findings.hpp"
#include "heap.hpp"
#include "run/each_host.hpp"
#include "run/probe.hpp"
#include "run/slurm.hpp"
#include "run/stop.hpp"
#include "text.hpp"
#include "version.hpp"

namespace {

// Inside the minute that batch systems and node health checks give a check.
constexpr double kDefaultBudget = 50;
// The pairs round's share of what is left of the budget, the most its deadlines may
// take; and the time it is given on top to end itself.
constexpr double kRoundShare = 0.4;
constexpr double kRoundGrace = 3;
// The share of the round's own time that its start may take before it is stopped as
// not starting.
constexpr double kRoundStartShare = 0.75;
// A program's job that has printed something and then nothing for this long is
// stopped as stalled: its ranks wait on what will not come. Never less than the floor,
// which no launch's own pauses come near, nor than a few times the time this run's
// launcher took to start a job; with a lower floor where the pairs round has already
// found a fault that explains the silence.
// Once every rank of such a run has printed, none is still starting, and what it waits
// on takes round trips: a silence of many times the round's slowest, and never under a
// second, which covers a lost packet's first retransmissions.
constexpr double kStallFloor = 6;
constexpr double kExplainedStallFloor = 2;
constexpr double kStallLaunches = 3;
constexpr double kSpokenStallFloor = 1;
constexpr double kStallRoundTrips = 20;
// A job of which no rank has printed anything in this long is stopped as stalled too:
// many times this run's own launch, and never under the floor. The placement job, with
// no launch measured yet, has a share of the budget, and a silence of its own once
// some of its ranks have printed (each prints one line, and ends).
constexpr double kStartFloor = 10;
constexpr double kStartLaunches = 5;
constexpr double kPlacementStartShare = 1.0 / 3;
constexpr double kPlacementQuiet = 10;
// Each host asked on its own, where a job did not start on every node, within this or
// a few times this run's launch.
constexpr double kAskFloor = 5;
constexpr double kAskLaunches = 3;
// The probe below MPI gets this, or a few times this run's launch and its tries' time,
// and is left out where less than the least is left.
constexpr double kProbeFloor = 10;
constexpr double kProbeLaunches = 3;
constexpr double kProbeTries = 8;
constexpr double kProbeLeast = 5;
// Held back from the jobs for draining hosts with --drain, so that a job that hangs
// until the budget is spent leaves time to take its host out.
constexpr double kDrainReserve = 5;
constexpr double kDrainReserveShare = 0.2;
// Held back from the jobs for stopping the last of them, so that the check ends within
// its budget: a launcher told to stop has a grace to tear its job down (over a remote
// shell to a dead host it takes all of it), and is then killed.
constexpr double kStopReserve = 4;
constexpr double kStopReserveShare = 0.15;

// The hosts' counters are read again at the end within this, or a few times this run's
// launch, and only where twice that is left: evidence never costs a verdict.
constexpr double kCountersFloor = 3;
constexpr double kCountersLaunches = 3;

// How long Slurm's own commands (scontrol ping, sinfo) may take to answer.
constexpr double kSlurmAnswer = 5;
// How long a job that srun says cannot have its nodes may take to start all the same: a
// node that missed a ping answers the next one, and srun then starts the job.
constexpr double kSlurmHeldFor = 3;
// The time --version gives the launcher to say its own.
constexpr double kVersionBudget = 10;

// The usage line with the launch command, which comes after the options.
class Usage : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App*, std::string name) const override
    {
        return "Usage: " + name + " [OPTIONS] -- LAUNCH...\n";
    }
};

// Where the findings go besides the report.
struct Outputs {
    bool json = false;
    std::string junit;    // JUnit XML file
    std::string metrics;  // Prometheus text file
    std::string map;      // SVG file
    bool drain_lines = false;
    bool drain = false;
    DrainRules drain_rules;
};

std::string folder_of_this_program()
{
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return ".";
    }
    path[length] = '\0';
    std::string folder = path;
    return folder.substr(0, folder.rfind('/'));
}

// A program in `folder` itself (an install's bin) or in its source folder's name there
// (a build tree).
std::string find_program(const std::string& folder, const std::string& name,
                         const std::string& source = "")
{
    for (const std::string& candidate :
         {folder + "/" + name, folder + "/" + (source.empty() ? name : source) + "/" + name}) {
        struct stat file = {};
        if (stat(candidate.c_str(), &file) == 0 && S_ISREG(file.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

// A budget must end: a number of seconds, finite and above 0.
std::string check_seconds(const std::string& text)
{
    const std::string expected = "a number of seconds above 0 is expected, such as 50";
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    if (text.empty() || end == text.c_str() || *end != '\0' || std::isnan(seconds)) {
        return expected + "; \"" + text + "\" is not a number";
    }
    if (std::isinf(seconds)) {
        return expected + "; \"" + text + "\" would never end";
    }
    // Plain decimals only: strtod would also read 0x10 as 16.
    if (text.find_first_not_of("+-0123456789.") != std::string::npos) {
        return expected + "; \"" + text + "\" is not a number of seconds in decimals";
    }
    if (seconds <= 0) {
        return expected + "; \"" + text + "\" is not above 0";
    }
    return "";
}

// A count within [least, most], in plain decimal digits: what the programs and the
// round read with atoi would take "-5" or "1e3" for something else.
CLI::Validator whole_number_from(long long least, long long most, const std::string& example)
{
    return CLI::Validator(
        [=](const std::string& text) {
            long long number = 0;
            const std::string expected =
                narration::format("a whole number from %lld to %lld is expected, such as %s", least, most,
                                  example.c_str());
            if (!text::whole_number(text, LLONG_MAX, &number)) {
                return expected + "; \"" + text + "\" is not one";
            }
            return number < least   ? expected + "; \"" + text + "\" is below " + std::to_string(least)
                   : number > most ? expected + "; \"" + text + "\" is above " + std::to_string(most)
                                   : std::string();
        },
        "");
}

// The launch prefix's launcher, or the one a user would type, with its version.
std::string launcher_version(const std::vector<std::string>& prefix)
{
    const std::vector<std::string> launch = prefix.empty() ? std::vector<std::string>{"mpiexec"} : prefix;
    Launcher launcher;
    std::string reason;
    bool check_failed = false;
    if (!recognise_launcher(launch, kVersionBudget, &launcher, &reason, &check_failed)) {
        return reason;
    }
    return launcher.family_name() + (launcher.version.empty() ? "" : " " + launcher.version) + " (" + launch[0] + ")";
}

std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

// srun's words for a job that Slurm will not start now, and how long the check waits on
// each: behind nodes that are down, drained or reserved, moments; queued "waiting for
// resources" alone, as long as any launch may take to start, since that is also what
// srun says while the nodes still complete the check's own job before (an epilog runs
// there, under load for seconds). -1 for any other line.
double slurm_holds(const std::string& line, double start_within)
{
    if (line.find("Required node not available") != std::string::npos ||
        line.find("Nodes required for job are DOWN") != std::string::npos) {
        return kSlurmHeldFor;
    }
    return line.find("queued and waiting for resources") != std::string::npos ? start_within : -1;
}

// A job's stall as its launcher is watched: under srun, also its words that it queues.
Stall watched_by(const Launcher& launcher, Stall stall)
{
    if (launcher.family == LauncherFamily::slurm && !stall.held) {
        const double start_within = stall.start_within > 0 ? stall.start_within : kStartFloor;
        stall.held = [start_within](const std::string& line) { return slurm_holds(line, start_within); };
    }
    return stall;
}

// What a placement job that was stopped, or failed, had the launcher say, in a line;
// empty where it ended well.
std::string placement_words(const Job& job, const std::string& which)
{
    if (!job.stopped() && job.status == 0) {
        return "";
    }
    const std::string said = first_words(job);
    const std::string stop =
        !job.stalled                    ? " was stopped"
        : job.rank_lines == 0 ? narration::format(" was stopped: no rank had printed a line after %.1f s",
                                                  job.quiet_seconds)
                                        : narration::format(" was stopped: nothing more came for %.1f s", job.quiet_seconds);
    return which + (job.stopped() ? stop : " ended with " + text::status_words(job.status)) +
           (said.empty() ? "" : "; its launcher had said \"" + said + "\"");
}

// What every job's own words say of its hosts, noted as it ends: those the launcher
// could not start tasks on, the Slurm jobs srun named, and the job's hosts (as the launch
// lists them and its ranks said) whose own processes ran out of a local resource.
void note_launch_words(const Job& job, Findings* findings)
{
    findings->not_launched.merge(hosts_not_launched(job));
    findings->slurm_jobs.merge(slurm_job_ids(job));
    std::set<std::string> hosts(findings->launch_listed.begin(), findings->launch_listed.end());
    for (const auto& [rank, host] : findings->hosts) {
        hosts.insert(host);
    }
    findings->out_of_resources.merge(hosts_out_of_resources(job, hosts));
}

// Where a job did not start on every node: each of the launch's hosts (or else the
// ranks' own) asked on its own whether it runs a plain command, once a run, within what
// the budget has left. Those that do not are named.
void ask_hosts_alone(const std::vector<std::string>& prefix, const std::vector<std::string>& where,
                     const Budget& budget, Findings* findings)
{
    if (findings->hosts_asked > 0 || findings->stopped()) {
        return;
    }
    std::vector<std::string> hosts = launch_hosts(findings->launcher, prefix);
    if (hosts.empty()) {
        for (const std::string& host : hosts_in_order(*findings)) {
            if (host.find('#') == std::string::npos) {  // not a name shared by several hosts
                hosts.push_back(host);
            }
        }
    }
    // The first limit of each ask only ends a wait: a host past it is asked again before
    // it is named (run/each_host.hpp). All of them share what the budget has left.
    const double limit = std::max(kAskFloor, kAskLaunches * findings->launch_seconds);
    if (hosts.empty() || budget.left() < 1) {
        return;
    }
    const std::vector<HostAnswer> answers =
        ask_each_host(findings->launcher, prefix, hosts, where, limit, budget.left());
    int asked = 0;
    for (const HostAnswer& answer : answers) {
        asked += answer.asked ? 1 : 0;
        if (answer.slow) {
            findings->hosts_slow[text::printable(answer.host)] = text::printable(answer.why);
        } else if (answer.unconfirmed) {
            findings->hosts_unconfirmed[text::printable(answer.host)] = text::printable(answer.why);
        }
    }
    findings->hosts_beyond_asked = static_cast<int>(hosts.size() - answers.size());
    findings->hosts_asked = asked;
    // The launch's names that answered from one host: a launcher that knows them for
    // one host (Open MPI 5 does) has its slots once, and refuses a job that counted on
    // both; one that does not runs more ranks there than it says.
    std::map<std::string, std::vector<const HostAnswer*>> by_key;
    for (const HostAnswer& answer : answers) {
        if (!answer.ran && !answer.unconfirmed && !answer.why.empty()) {
            findings->hosts_silent[text::printable(answer.host)] = text::printable(answer.why);
        } else if (answer.ran && !answer.key.empty()) {
            by_key[answer.key].push_back(&answer);
        }
    }
    for (const auto& [key, named] : by_key) {
        if (named.size() > 1) {
            std::vector<std::string> names;
            for (const HostAnswer* answer : named) {
                names.push_back(text::printable(answer->host));
            }
            findings->hosts_named_twice += static_cast<int>(named.size()) - 1;
            findings->listed_again.push_back("the launch lists " + text::printable(named.front()->name) +
                                             " more than once, as " + text::listed(names, 4) +
                                             ": asked alone, each ran on that one host, so the launch has fewer "
                                             "hosts, and slots, than it names; mend its host list first");
        }
    }
    findings->note_stop("asking each host");
}

// Where every host of the launch ran a plain command on its own and MPI still did not
// start across them: the probe below MPI, once a run, for what TCP itself carries
// between the hosts, and what it does not.
void probe_below_mpi(const std::vector<std::string>& prefix, const std::vector<std::string>& probe,
                     const pairs::Placement& placement, const Budget& budget, Findings* findings)
{
    if (findings->probed || findings->hosts_asked == 0 || !findings->hosts_silent.empty() ||
        !findings->hosts_unconfirmed.empty() || findings->stopped() ||
        placement.hosts.size() < 2) {
        return;
    }
    findings->probed = true;
    const double within =
        std::min(budget.left(), std::max(kProbeFloor, kProbeLaunches * findings->launch_seconds + kProbeTries));
    if (within < kProbeLeast) {
        findings->probe_run.why_not = narration::format("%.1f s of the budget were left", budget.left());
    } else {
        findings->probe_run = probe_hosts(findings->launcher, prefix, probe, placement.host_of_key,
                                          static_cast<int>(placement.hosts.size()), within);
        findings->note_stop("the probe below MPI");
    }
    // The check's own host among the hosts by its key, as its ranks told it, not by a
    // name that Slurm's may have replaced.
    const auto own = placement.host_of_key.find(host_key_text(host_key(findings->run_on)));
    findings->probe = judge_probe(findings->probe_run, placement.hosts, findings->run_on,
                                  own == placement.host_of_key.end() ? -1 : own->second);
}

// The hosts' counters read again by the placement job's plain command, where it read
// them: what moved during the check, beside the verdicts.
void read_counters_again(const std::vector<std::string>& prefix, const std::vector<std::string>& where,
                         const Budget& budget, Findings* findings)
{
    if (findings->counters_before.empty() || findings->stopped() || !findings->own_failure.empty()) {
        return;
    }
    const double within = std::max(kCountersFloor, kCountersLaunches * findings->launch_seconds);
    if (!findings->hosts_silent.empty()) {
        findings->counters_unread = "a host did not run a plain command";
        return;
    } else if (budget.left() < 2 * within) {
        findings->counters_unread = narration::format("%.1f s of the budget were left", budget.left());
        return;
    }
    const Job job = run_job(launch_line(findings->launcher, prefix, where), findings->launcher.tags, within, {},
                            watched_by(findings->launcher, {}));
    if (job.interrupted_by) {
        findings->note_stop("reading the hosts' counters again", job);
        return;
    }
    const std::map<std::string, HostCounters> after = read_counters(job, findings->hosts);
    if (job.status != 0 || after.size() < findings->counters_before.size()) {
        findings->counters_unread = narration::format(
            "the plain command read them again on %zu of %zu hosts (%s%s)", after.size(),
            findings->counters_before.size(), text::status_words(job.status).c_str(), job.stopped() ? ", stopped" : "");
    }
    findings->counters_read_again = !after.empty();
    findings->counter_notes = counter_notes(findings->counters_before, after, &findings->counter_changes);
}

// The pairs round, run by the check before the programs and after the placement job,
// which told every rank's host: every pair of hosts tried. False when it did not start
// on every node.
bool pairs_round(const std::vector<std::string>& prefix, const std::string& program, int repeat, bool detail,
                 bool no_large, const pairs::Placement& placement, const Budget& budget, const Progress& progress,
                 Findings* findings)
{
    const NodeDone node_done = [](int, const std::vector<std::string>& lines) {
        return !lines.empty() && text::starts_with(lines.back(), "Node ") &&
               lines.back().find(": done") != std::string::npos;
    };
    // The nodes are told which of them share a host, from the placement job's lines:
    // learning it among themselves would cross the network before the round could say
    // where it fails.
    const double within = std::max(1.0, budget.left() * kRoundShare);
    std::vector<std::string> line = {program, "--repeat", std::to_string(repeat), "--within",
                                     narration::format("%.1f", within), "--hosts", pairs::host_map(placement)};
    if (detail) {
        line.push_back("--detail");
    }
    if (no_large) {
        line.push_back("--no-large");
    }
    // A round of which nothing comes in many launches' time waits on a host that went
    // down since the placement job. It is the run's first MPI job, whose start (the
    // library's wire-up) the plain command's launch does not measure: under Open MPI 5
    // over ssh into loaded guests its first line came after 10 s where each program's
    // came within 3 s. So it may take most of its own time to start.
    Stall not_starting =
        watched_by(findings->launcher, {0, 0, 0,
                                        std::max({kStartFloor, kStartLaunches * findings->launch_seconds,
                                                  kRoundStartShare * within})});
    // Once every node has said "done", the job has only its exit left: one that hangs
    // there (MPICH's over UCX on the guests) is stopped as a program's silence would
    // stop it, not at the round's share of the budget.
    const int nodes = findings->nodes();
    not_starting.said_all = [nodes, node_done](const Job& so_far) {
        int done = 0;
        for (const auto& [rank, lines] : so_far.out) {
            done += rank >= 0 && rank < nodes && node_done(rank, lines) ? 1 : 0;
        }
        return done == nodes;
    };
    not_starting.exit_within = std::max(kStallFloor, kStallLaunches * findings->launch_seconds);
    Job job = run_job(launch_line(findings->launcher, prefix, line), findings->launcher.tags,
                      std::min(budget.left(), within + kRoundGrace),
                      progress.watch("the pairs round", findings->nodes(), node_done), not_starting);
    job.keep_ranks_below(findings->nodes());
    findings->round = pairs::read_round(job, placement, repeat);
    findings->round_seconds = job.seconds;
    // Its first rank's line, not the launcher's notice as the check stopped a round that
    // never started: that would make every later launch's wait as long.
    findings->launch_seconds = std::max(findings->launch_seconds, job.first_line_seconds);
    note_launch_words(job, findings);
    findings->note_stop("the pairs round", job);
    findings->round_ran = true;
    const std::size_t started = pairs::place(job).label.size();
    findings->round_started = static_cast<int>(started);
    if (static_cast<int>(started) < findings->nodes()) {
        // The launcher's own first words, where it said why (srun: "Required node not
        // available (down, drained or reserved)").
        const std::string said = first_words(job);
        findings->round_problem = narration::format(
            "the pairs round did not start on every rank (%zu of %d, %s)%s", started, findings->nodes(),
            text::status_words(job.status).c_str(), job.stopped() ? ", stopped" : "");
        if (!said.empty()) {
            findings->round_problem += ": the launcher said \"" + said + "\"";
        }
        // A rank that crashed inside the MPI library says so in its backtrace; ranks
        // that ended before MPI started say why themselves (a library built without the
        // process-management interface srun speaks).
        for (const auto& [rank, lines] : job.err) {
            const std::optional<Crash> crash = read_crash(lines);
            if (rank >= 0 && crash && in_mpi_library(*crash)) {
                findings->round_problem += narration::format("; rank %d ", rank) + crash_words(*crash);
                findings->round_crashed_in_mpi = true;
                return false;
            }
        }
        findings->round_problem += start_failure_told(job, said, true);
        return false;
    } else if ((job.timed_out || job.stalled) && findings->round.all_done) {
        findings->round_problem = "every rank printed its lines; the job did not exit";
    } else if (job.timed_out) {
        findings->round_problem = narration::format(
            "the pairs job did not end by itself: it was stopped after %.1f s", job.seconds);
    } else if (!findings->round.passed && findings->round.faults.empty() && !job.stopped()) {
        // Its nodes' own words where they ended it, such as a count of failures that
        // could not cross a slow path in time.
        findings->round_problem = findings->round.ended_itself.empty()
                                      ? "the pairs job ended with " + text::status_words(job.status)
                                      : "the pairs round ended itself (" + text::status_words(job.status) +
                                            "): \"" + findings->round.ended_itself + "\"";
    }
    if (!job.damage().empty()) {
        findings->round.passed = false;
        findings->round_problem += (findings->round_problem.empty() ? "" : "; ") + job.damage();
    }
    return true;
}

// The drains the verdict asks for, decided with Slurm asked of its nodes now, within
// what the budget has left: where it cannot be asked, nothing is drained. The job's own
// hosts are the launch's list, the hosts its ranks ran on, and the nodes Slurm gave
// those of its jobs that srun named, where they are this user's and this run's.
DrainPlan plan_for(const Findings& findings, const Budget& budget, const DrainRules& rules)
{
    SlurmView slurm;
    slurm.nodes = slurm_nodes(std::min(kSlurmAnswer, budget.left_in_all()), &slurm.why_not);
    slurm.asked = slurm.why_not.empty();
    std::vector<std::string> names = findings.launch_listed;
    for (const auto& [host, why] : blamed_hosts(findings)) {
        names.push_back(host);
    }
    const std::map<std::string, std::string> renamed = slurm_names(names, slurm.nodes);
    const auto slurm_name = [&](const std::string& host) {
        const auto found = renamed.find(host);
        return found != renamed.end() ? found->second : host;
    };
    std::set<std::string> own;
    for (const std::string& host : findings.launch_listed) {
        own.insert(slurm_name(host));
    }
    for (const auto& [rank, host] : findings.hosts) {
        own.insert(host);
    }
    if (slurm.asked && !findings.not_launched.empty() && !findings.slurm_jobs.empty()) {
        own.merge(nodes_of_own_jobs(findings.slurm_jobs, findings.started_at,
                                    std::min(kSlurmAnswer, budget.left_in_all())));
    }
    return plan_drains(findings, own, slurm, renamed, rules);
}

// The plan carried out, each command within what is left of the whole budget, none
// started once it is spent. Each line says what was done, for stderr.
std::vector<std::string> carry_out_drains(const Findings& findings, const Budget& budget)
{
    if (findings.interrupted_by) {
        return {"drained and resumed nothing: the check was interrupted"};
    }
    constexpr double kLeast = 0.5;
    const DrainPlan& plan = findings.drain_plan;
    std::vector<std::string> said;
    if (plan.none_because) {
        said.push_back("drained nothing: " + *plan.none_because);
    }
    const auto update = [&](const std::vector<std::string>& command) {
        return budget.left_in_all() < kLeast ? std::string("the time budget ran out")
                                             : ask_slurm(command, budget.left_in_all());
    };
    for (const Drain& drain : plan.drains) {
        const std::string refused = update(drain.command);
        said.push_back(refused.empty() ? "drained " + drain.host + ": " + drain.reason
                                       : "could not drain " + drain.host + ": " + refused);
    }
    for (const std::string& host : plan.resumes) {
        const std::string not_resumed = update({"scontrol", "update", "NodeName=" + host, "State=RESUME"});
        said.push_back(not_resumed.empty() ? "resumed " + host + ", which an earlier check had drained"
                                           : "could not resume " + host + ": " + not_resumed);
    }
    return said;
}

// Where stdout stood when the check started: closed, it is opened on /dev/null so
// that no pipe of a job's takes its place, and the report is told lost.
bool stdout_was_closed = false;

void keep_standard_streams_open()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            stdout_was_closed = stdout_was_closed || fd == STDOUT_FILENO;
            const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }
    }
}

// Runs what makes one output; what it throws is told, and false returned, so that the
// rest are still written.
bool made(const char* what, const std::function<void()>& make, bool* failed)
{
    try {
        make();
        return true;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "exchanges-check: could not write the %s: %s\n", what, error.what());
    } catch (...) {
        std::fprintf(stderr, "exchanges-check: could not write the %s\n", what);
    }
    *failed = true;
    return false;
}

// One output rendered whole; empty where its renderer threw.
std::string rendered(const char* what, const std::function<std::string()>& render, bool* failed)
{
    std::string text;
    made(what, [&] { text = render(); }, failed);
    return text;
}

// One output written where it goes as it is made; where its renderer throws, the file
// is left empty and that is told, not the file's own trouble.
bool written(const char* what, const std::string& path, const std::function<void(const Sink&)>& write, bool* failed,
             std::string* why)
{
    bool wrote = true;
    return !made(what, [&] { wrote = write_atomically(path, write, why); }, failed) || wrote;
}

// The start of a file (an earlier run's metrics), empty where it cannot be read.
std::string head_of_file(const std::string& path)
{
    constexpr std::size_t kMost = 1 << 20;
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "r")) {
        text.resize(kMost);
        text.resize(std::fread(text.data(), 1, kMost, file));
        std::fclose(file);
    }
    return text;
}

// The report, on stdout as text or JSON (the text on stderr where stdout takes the
// drain lines), and each other output asked for; a run that could not get as far as
// judging says why in one line on stderr as well. Every output is written even where
// another could not be, and one that could not makes the exit status say so.
int finish(Findings& findings, const Outputs& outputs, Progress* progress = nullptr)
{
    if (progress) {
        progress->clear();
    }
    // Only once the command line has been read through and a run was made.
    const bool ran = findings.budget && !findings.usage;
    if (ran && (outputs.drain || outputs.drain_lines) && !findings.interrupted_by) {
        findings.drain_plan = plan_for(findings, *findings.budget, outputs.drain_rules);
    }
    const std::vector<std::string> done =
        ran && outputs.drain ? carry_out_drains(findings, *findings.budget) : std::vector<std::string>{};
    if (!findings.problem.empty()) {
        std::fprintf(stderr, "exchanges-check: %s\n", findings.problem.c_str());
    }
    bool failed = false;
    // The files first: a reader of stdout that has gone away (a closed pipe) costs the
    // report, never the metrics a collector reads or the JUnit a CI keeps.
    std::string why;
    // A run the launcher refused has its JUnit too, an error case saying why.
    if (findings.budget && !outputs.junit.empty() &&
        !written("JUnit report", outputs.junit, [&](const Sink& out) { junit_report(findings, out); }, &failed, &why)) {
        std::fprintf(stderr, "exchanges-check: %s\n", why.c_str());
        failed = true;
    }
    const double now = static_cast<double>(std::time(nullptr));
    // A run the launcher refused writes its metrics too: an earlier run's pass must not
    // stand for it.
    if (findings.budget && !outputs.metrics.empty() &&
        !write_atomically(outputs.metrics,
                          rendered("metrics", [&] {
                              return prometheus_metrics(findings, now, last_success_from(head_of_file(outputs.metrics)));
                          }, &failed),
                          &why)) {
        std::fprintf(stderr, "exchanges-check: %s\n", why.c_str());
        failed = true;
    }
    if (ran && !outputs.map.empty() &&
        !write_atomically(outputs.map, rendered("map", [&] { return host_pair_map(findings); }, &failed), &why)) {
        std::fprintf(stderr, "exchanges-check: %s\n", why.c_str());
        failed = true;
    }
    // Without a progress there was no run: the command line was refused, and the one
    // line above is all there is to say.
    if (outputs.json) {
        // As it is made: at thousands of hosts with many paths cut it is hundreds of
        // megabytes. A report cut short by a failure is told on stderr.
        made("JSON report", [&] {
            json_report(findings, [](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); });
        }, &failed);
    } else if ((findings.problem.empty() || findings.interrupted_by || !findings.usage) && progress) {
        // A cluster's problem (no plain command ran on every node) has its report too:
        // the hosts the launcher could not start tasks on, the drains.
        try {
            progress->report_rest(findings);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "exchanges-check: could not write the report: %s\n", error.what());
            failed = true;
        }
    }
    if (outputs.drain_lines && ran) {
        for (const Drain& drain : drains(findings)) {
            std::printf("%s\n", drain.line.c_str());
        }
    }
    if ((outputs.drain_lines || outputs.drain) && ran) {
        // Hosts not drained for one reason in one line, folded as Slurm folds them.
        for (const auto& [why, hosts] : text::hosts_by_reason(not_drained(findings))) {
            std::fprintf(stderr, "exchanges-check: not drained: %s %s %s\n", text::folded_hosts(hosts).c_str(),
                         hosts.size() == 1 ? "is" : "are", why.c_str());
        }
    }
    for (const std::string& line : done) {
        std::fprintf(stderr, "exchanges-check: %s\n", line.c_str());
    }
    // The report is written only once stdout has taken all of it.
    const bool flushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
    const int error = errno;
    const bool closed = std::fclose(stdout) == 0;
    if (stdout_was_closed || !flushed || !closed) {
        std::fprintf(stderr, "exchanges-check: could not write the report to standard output: %s\n",
                     stdout_was_closed ? "it is closed" : std::strerror(flushed ? errno : error));
        failed = true;
    }
    const int status = findings.exit_status();
    // A refused command line or an interruption says so in its own status; otherwise an
    // output that is missing does.
    return failed && status != 2 && status < 128 ? kOwnFailure : status;
}

// An output file must be writable where it is to go, before the run spends its budget.
std::string check_output_file(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat file = {};
    if (path.empty() || path.back() == '/') {
        return "a file name is expected";
    }
    if (stat(folder.c_str(), &file) != 0 || !S_ISDIR(file.st_mode)) {
        return "no folder " + folder;
    }
    if (access(folder.c_str(), W_OK) != 0) {
        return "cannot write in " + folder;
    }
    return "";
}

}  // namespace

int main(int argc, char** argv)
{
    keep_standard_streams_open();
    ignore_broken_pipes();
    heap::keep_freed_memory();
    // Slurm's HealthCheckProgram, and some cron jobs, start the check with no PATH: the
    // launcher then finds neither ssh nor its own helpers. The system's folders, as a
    // login shell has them.
    const char* path = std::getenv("PATH");
    if (!path || !*path) {
        setenv("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", 1);
    }
    // The launch command is everything after the first --; the options come before it.
    int options_end = 1;
    while (options_end < argc && std::string(argv[options_end]) != "--") {
        ++options_end;
    }
    const std::vector<std::string> prefix(argv + std::min(options_end + 1, argc), argv + argc);

    CLI::App app{"Runs skorvel, drevanth and yollick through your own MPI launcher and judges "
                 "what every rank printed.",
                 "exchanges-check"};
    app.formatter(std::make_shared<Usage>());
    app.set_help_flag("-h,--help", "print this help and exit");
    app.footer("The launch command comes last, after --, as in:\n"
               "  exchanges-check -- mpiexec -n 16 --hostfile hosts\n"
               "  exchanges-check -- srun -N 8 --ntasks-per-node 1\n"
               "Exit status: 0 every exchange worked, 1 a check failed, 2 the command line or the launch was\n"
               "refused, 3 the check itself failed or an output could not be written, 128 + N signal N.");
    app.allow_extras();
    // Given twice, an option's last value holds, as in most commands.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    bool version = false;
    app.add_flag("--version", version, "print the version, the MPI library built for and the launcher's, and exit");
    int bound = 1000;
    double timeout = kDefaultBudget;
    std::string programs;
    Outputs outputs;
    int repeat = 1;
    app.add_option("--bound", bound, "the range bound N given to drevanth and yollick (default 1000)")
        ->type_name("N")
        ->check(whole_number_from(1, INT_MAX, "1000"));
    app.add_option("--repeat", repeat, "tries of every pair of hosts in the pairs round, 1 to 100 (default 1)")
        ->type_name("K")
        ->check(whole_number_from(1, 100, "3"));
    bool pairs_detail = false;
    app.add_flag("--pairs-detail", pairs_detail,
                 "have the pairs round print a line for every ping, not only for those that failed or were slow");
    bool no_large = false;
    app.add_flag("--no-large", no_large,
                 "leave out the pairs round's large message (160 KiB to 1 MiB) from each host to each other");
    app.add_option("--timeout", timeout, "seconds the whole check may take, every job included (default 50)")
        ->type_name("SECONDS")
        ->check(CLI::Validator(check_seconds, ""));
    app.add_option("--programs", programs,
                   "folder of skorvel, drevanth and yollick (default: beside this program)")
        ->type_name("DIR")
        ->check(CLI::Validator(
            [](const std::string& folder) {
                struct stat file = {};
                return stat(folder.c_str(), &file) == 0 && S_ISDIR(file.st_mode) ? "" : "no folder " + folder;
            },
            ""));
    app.add_flag("--json", outputs.json, "write the verdicts as JSON instead of the report");
    const CLI::Validator writable(check_output_file, "");
    app.add_option("--junit", outputs.junit, "also write the verdicts as JUnit XML to FILE")
        ->type_name("FILE")
        ->check(writable);
    app.add_option("--metrics", outputs.metrics,
                   "also write the verdicts as Prometheus metrics to FILE (for the node exporter)")
        ->type_name("FILE")
        ->check(writable);
    app.add_option("--map", outputs.map, "also draw the pairs round as a map of host pairs, in SVG, to FILE")
        ->type_name("FILE")
        ->check(writable);
    app.add_flag("--drain-lines", outputs.drain_lines,
                 "print on stdout the Slurm commands that drain the hosts to blame (the report goes to stderr)");
    app.add_flag("--drain", outputs.drain,
                 "drain the hosts to blame in Slurm; after a passing run, resume those an earlier check drained");
    app.add_option("--drain-share", outputs.drain_rules.most_share,
                   "the most of the job's hosts one run drains, as a share above 0 and up to 1 (default 0.25, "
                   "never fewer than one host); past it, none is drained")
        ->type_name("SHARE")
        ->check(CLI::Validator(
            [](const std::string& text) {
                const std::string expected = "a share above 0 and up to 1 is expected, such as 0.25";
                char* end = nullptr;
                const double share = std::strtod(text.c_str(), &end);
                return text.empty() || *end != '\0' || text.find_first_not_of("0123456789.") != std::string::npos
                           ? expected + "; \"" + text + "\" is not one"
                       : !(share > 0 && share <= 1) ? expected + "; \"" + text + "\" is not within it"
                                                    : std::string();
            },
            ""));
    Findings findings;
    findings.started_at = static_cast<double>(std::time(nullptr));
    findings.version = EXCHANGES_VERSION;
    findings.built_for = EXCHANGES_MPI_LIBRARY;
    // An option that takes a value and has none: said here, in the check's words.
    for (int at = 1; at < options_end; ++at) {
        const std::string word = argv[at];
        const CLI::Option* option = text::starts_with(word, "--") && word.find('=') == std::string::npos
                                        ? app.get_option_no_throw(word)
                                        : nullptr;
        if (option && option->get_items_expected_min() > 0 && at + 1 == options_end) {
            findings.usage_problem(word + " takes a value: " + word + " " + option->get_type_name() +
                                   " (see exchanges-check --help)");
            return finish(findings, {});
        }
    }
    try {
        app.parse(options_end, argv);
    } catch (const CLI::CallForHelp&) {
        std::printf("%s", app.help().c_str());
        return 0;
    } catch (const CLI::ValidationError& error) {
        findings.usage_problem(error.what());  // "--NAME: " and the validator's own words
        return finish(findings, {});
    } catch (const CLI::ParseError& error) {
        findings.usage_problem(narration::format("could not read the options (%s); see exchanges-check --help",
                                                 error.what()));
        return finish(findings, {});
    }
    if (version) {
        std::printf("exchanges-check %s\nbuilt for %s\nlauncher: %s\n", EXCHANGES_VERSION, EXCHANGES_MPI_LIBRARY,
                    launcher_version(prefix).c_str());
        return std::fflush(stdout) == 0 ? 0 : kOwnFailure;
    }
    const std::vector<std::string> extras = app.remaining();
    if (!extras.empty() && options_end == argc && extras.front().rfind('-', 0) != 0) {
        findings.usage_problem("the launch command goes after --, as in: exchanges-check [options] -- " +
                               joined(extras));
        return finish(findings, {});
    }
    if (!extras.empty()) {
        findings.usage_problem("not an option of exchanges-check: " + extras.front() +
                               " (see exchanges-check --help)");
        return finish(findings, {});
    }
    if (prefix.empty()) {
        findings.usage_problem("no launch command; usage: exchanges-check [options] -- LAUNCH...");
        return finish(findings, {});
    }
    if (outputs.json && outputs.drain_lines) {
        findings.usage_problem("--drain-lines and --json would both write to stdout; the JSON report "
                               "holds the drain lines (\"drain\")");
        return finish(findings, {});
    }

    // From here on every run ends with a report, and within its budget.
    catch_stop_signals();
    Budget budget(timeout);
    char host[256] = {};
    findings.run_on = gethostname(host, sizeof host - 1) == 0 ? host : "";
    budget.hold_back(std::min(kStopReserve, timeout * kStopReserveShare) +
                     (outputs.drain ? std::min(kDrainReserve, timeout * kDrainReserveShare) : 0));
    findings.budget = &budget;
    // A person at a terminal sees the run as it goes.
    const bool terminal = isatty(STDERR_FILENO) == 1;
    Progress progress(terminal, terminal && !outputs.json, outputs.drain_lines ? stderr : stdout, budget);

    // The programs, at the same path on every host, as any MPI job needs.
    std::vector<std::string> folders = {programs};
    if (programs.empty()) {
        const std::string here = folder_of_this_program();
        folders = {here, here + "/.."};
    }
    std::string skorvel, drevanth, yollick, pairs_program;
    for (const std::string& folder : folders) {
        skorvel = find_program(folder, "skorvel");
        drevanth = find_program(folder, "drevanth");
        yollick = find_program(folder, "yollick");
        pairs_program = find_program(folder, "exchanges-pairs", "pairs");
        if (!skorvel.empty() && !drevanth.empty() && !yollick.empty() && !pairs_program.empty()) {
            break;
        }
    }
    if (skorvel.empty() || drevanth.empty() || yollick.empty() || pairs_program.empty()) {
        findings.usage_problem("skorvel, drevanth, yollick and exchanges-pairs are not all in " +
                               folders.front() +
                               (programs.empty() ? " (give their folder with --programs)" : ""));
        return finish(findings, outputs, &progress);
    }

    // Which launcher this is, and how it tags its lines.
    std::string reason;
    bool check_failed = false;
    if (!recognise_launcher(prefix, budget.left(), &findings.launcher, &reason, &check_failed)) {
        findings.note_stop("the launcher's --version");
        if (check_failed) {
            findings.own_failure = reason;
        } else if (!findings.stopped()) {
            findings.usage_problem(reason, "launcher");
        }
        return finish(findings, outputs, &progress);
    }
    findings.launch_listed = launch_hosts(findings.launcher, prefix);
    // Open MPI 4's daemons, told to stop a job, wait a second before each of SIGTERM and
    // SIGKILL to its ranks: two seconds at the end of every job stopped, which none of
    // the check's programs needs, as none of them handles a signal. Open MPI 5's do not
    // wait. A setting of the user's own holds.
    if (findings.launcher.tags == TagStyle::open_mpi) {
        setenv("OMPI_MCA_odls_base_sigkill_timeout", "0", 0);
    }

    // --drain needs a controller that answers, known before the budget is spent.
    if (outputs.drain) {
        const std::string down = controller_down(std::min(kSlurmAnswer, budget.left()));
        if (!down.empty()) {
            findings.usage_problem("--drain: the Slurm controller does not answer (" + down +
                                       "), so no host could be drained or resumed; run without --drain, or once "
                                       "scontrol ping says it is UP",
                                   "slurm");
            return finish(findings, outputs, &progress);
        }
        if (const auto refused = may_not_update_nodes(std::min(kSlurmAnswer, budget.left()))) {
            findings.usage_problem("--drain: " + *refused + "; run without --drain, or with --drain-lines for "
                                       "someone who may",
                                   "slurm");
            return finish(findings, outputs, &progress);
        }
    }

    // Each job runs through the user's prefix, with what the budget has left.
    const auto launch = [&](const std::string& name, const std::vector<std::string>& program,
                            const Stall& stall = {}) {
        const int nodes = findings.nodes();
        const NodeDone done = [&name, nodes](int rank, const std::vector<std::string>& lines) {
            return lines.size() >= narration::lines_of_node(name, rank, nodes);
        };
        Job job = run_job(launch_line(findings.launcher, prefix, program), findings.launcher.tags,
                          budget.left(), progress.watch(name, nodes, done), watched_by(findings.launcher, stall));
        if (nodes > 0) {  // known once the ranks are placed
            job.keep_ranks_below(nodes);
        }
        return job;
    };
    // Where each rank runs, from a plain command on every rank; then every pair of
    // hosts, where there is more than one: the pairs round.
    // A plain command needs no process-management interface: under srun none is set up
    // for it (its last --mpi holds), so that its step's start and end wait on no peer.
    const std::vector<std::string> plain_where = {pairs_program, "--where"};  // each host alone adds its own
    std::vector<std::string> where = plain_where;
    std::vector<std::string> probe = {pairs_program};
    if (findings.launcher.family == LauncherFamily::slurm) {
        where.insert(where.begin(), "--mpi=none");
        probe.insert(probe.begin(), "--mpi=none");
    }
    const Job placement_job =
        launch("the placement job", where, Stall{kPlacementQuiet, 0, 0, budget.left() * kPlacementStartShare});
    findings.placement_seconds = placement_job.seconds;
    findings.launch_seconds = std::max(0.0, placement_job.first_line_seconds >= 0 ? placement_job.first_line_seconds
                                                                                : placement_job.first_output_seconds);
    note_launch_words(placement_job, &findings);
    // A launcher left waiting on a host (one that went down, say) may have said which.
    if (placement_job.stopped() && placement_job.held_by.empty()) {
        findings.placement_said = placement_words(placement_job, "the placement job");
    }
    pairs::Placement placement;
    if (findings.note_stop("the placement job", placement_job)) {
        return finish(findings, outputs, &progress);
    }
    // Slurm queued the job rather than start it: which of its nodes it will not use, in
    // Slurm's own words.
    if (!placement_job.held_by.empty()) {
        std::string why;
        const std::vector<SlurmNode> nodes = slurm_nodes(std::min(kSlurmAnswer, budget.left()), &why);
        const std::vector<std::string> wanted = launch_hosts(findings.launcher, prefix);
        const std::string unavailable = unavailable_nodes(nodes, wanted);
        findings.cluster_busy = every_node_busy(nodes, wanted);
        findings.cluster_problem("Slurm did not start the job, and it was stopped: srun said \"" +
                                 placement_job.held_by + "\"" +
                                 (!unavailable.empty() ? "; " + unavailable
                                  : !why.empty()       ? "; could not ask Slurm which nodes: " + why
                                                       : ""));
        return finish(findings, outputs, &progress);
    }
    // Under Slurm, or to drain in it, hosts go by Slurm's names, which its commands take.
    const char* slurm_conf = std::getenv("SLURM_CONF");
    const bool slurm_configured = access(slurm_conf && *slurm_conf ? slurm_conf : "/etc/slurm/slurm.conf", R_OK) == 0;
    const bool under_slurm = findings.launcher.family == LauncherFamily::slurm || std::getenv("SLURM_JOB_ID") != nullptr ||
                             ((outputs.drain || outputs.drain_lines) && slurm_configured);
    const HostNames slurm_named = [&](const std::vector<std::string>& hosts) {
        std::string why;
        const std::vector<SlurmNode> nodes = slurm_nodes(std::min(kSlurmAnswer, budget.left()), &why);
        return slurm_names(hosts, nodes);
    };
    if (!place_nodes(placement_job, ranks_asked(prefix), &findings, &placement,
                     under_slurm ? slurm_named : HostNames())) {
        if (!findings.usage && findings.own_failure.empty()) {
            ask_hosts_alone(prefix, plain_where, budget, &findings);
        }
        return finish(findings, outputs, &progress);
    }
    findings.counters_before = read_counters(placement_job, findings.hosts);
    if (placement.hosts.size() > 1) {
        if (!pairs_round(prefix, pairs_program, repeat, pairs_detail, no_large, placement, budget, progress,
                         &findings)) {
            // MPI did not start everywhere where a plain command had: whether each host
            // still runs one, and what the launcher says of those that do not (a host
            // that went down: srun's "Node failure on host3"); where each does, what
            // TCP carries between them. Not where a rank's own backtrace put the fault
            // inside the MPI library.
            if (!findings.round_crashed_in_mpi) {
                ask_hosts_alone(prefix, plain_where, budget, &findings);
                probe_below_mpi(prefix, probe, placement, budget, &findings);
            }
        }
    } else {
        findings.round_left_out = "every rank runs on one host: the three programs try every exchange there is";
    }
    heap::give_back_freed_memory();  // the round's lines and its reading's scratch
    progress.report_so_far(findings);

    // The three programs in turn, each judged to the letter.
    using Judge = std::function<narration::Verdict(const Job&, int nodes)>;
    struct Program {
        std::string name;
        std::vector<std::string> command;
        Judge judge;
    };
    const std::string bound_text = std::to_string(bound);
    const std::vector<Program> the_programs = {
        {"skorvel", {skorvel}, [](const Job& job, int nodes) { return narration::judge_ring(job, nodes); }},
        {"drevanth", {drevanth, bound_text},
         [bound](const Job& job, int nodes) { return narration::judge_broadcast_sum(job, nodes, bound); }},
        {"yollick", {yollick, bound_text},
         [bound](const Job& job, int nodes) { return narration::judge_master_workers(job, nodes, bound); }},
    };
    const bool explained = !findings.round.faults.empty();
    const double slowest_ms = findings.round.slowest_ms;
    const Stall stall = {std::max(explained ? kExplainedStallFloor : kStallFloor,
                                  kStallLaunches * findings.launch_seconds),
                         explained ? std::max(kSpokenStallFloor, kStallRoundTrips * slowest_ms / 1e3) : 0,
                         findings.nodes(), std::max(kStartFloor, kStartLaunches * findings.launch_seconds)};
    for (const Program& program : the_programs) {
        if (!findings.may_start()) {
            break;
        }
        // A host found not to run a plain command holds every launch on it.
        if (!findings.hosts_silent.empty()) {
            break;
        }
        const Job job = launch(program.name, program.command, stall);
        findings.note_stop(program.name, job);
        note_launch_words(job, &findings);
        findings.verdicts.push_back(program.judge(job, findings.nodes()));
        progress.report_so_far(findings);
        // The round started on every host moments ago: only a launch of which no node
        // printed a line, or one that names hosts it could not start on, points at a
        // host now.
        if ((job.rank_lines == 0 || !hosts_not_launched(job).empty()) && job.status != 0 &&
            !job.interrupted_by) {
            ask_hosts_alone(prefix, plain_where, budget, &findings);
            probe_below_mpi(prefix, probe, placement, budget, &findings);
            // No rank of the round started, nor of this program, where every host runs
            // a plain command: MPI starts nowhere here, and the programs left would each
            // wait out their start as this one did.
            if (findings.round_started == 0 && job.rank_lines == 0 && !job.timed_out &&
                findings.hosts_silent.empty() && findings.hosts_unconfirmed.empty() && findings.may_start() &&
                &program != &the_programs.back()) {
                findings.mpi_started_nowhere = "no rank of the pairs round nor of " + program.name +
                                               " started, though every host ran a plain command: the programs "
                                               "left were not run, as MPI starts nowhere here";
                break;
            }
        }
    }
    read_counters_again(prefix, where, budget, &findings);
    return finish(findings, outputs, &progress);
}
