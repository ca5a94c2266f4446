// SPDX-License-Identifier: BSD-3-Clause
// exchanges-check [options] -- LAUNCH...
//
// Runs skorvel, drevanth and yollick through the user's own launch prefix and judges
// every node's narration to the letter, then says node by node and host by host what
// worked. One time budget bounds the whole run, and a stopping signal ends it with a
// report of what it had. Exit status 0 when everything passed, 1 when a check failed,
// 2 when the command line was wrong or the launcher refused it or could not be
// started, 128 + the signal when interrupted.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "launcher.hpp"
#include "narration.hpp"
#include "placement.hpp"
#include "report.hpp"
#include "stop.hpp"

namespace {

// Inside the minute that batch systems and node health checks give a check.
constexpr double kDefaultBudget = 50;
// The pairs round's share of what is left of the budget, the most its deadlines may
// take; and the time it is given on top to end itself.
constexpr double kRoundShare = 0.4;
constexpr double kRoundGrace = 3;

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
    if (seconds <= 0) {
        return expected + "; \"" + text + "\" is not above 0";
    }
    return "";
}

std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

// The pairs round, run by the check before the programs: where every rank runs, then
// every pair of hosts tried. The nodes learn which of them share a host among
// themselves; where that crosses a broken link, the round runs again, told the hosts
// by the nodes' own first lines. False when it did not tell where every node runs.
bool pairs_round(const std::vector<std::string>& prefix, const std::string& program, int repeat,
                 const Budget& budget, Findings* findings)
{
    const auto run = [&](const std::vector<std::string>& more) {
        const double within = std::max(1.0, budget.left() * kRoundShare);
        std::vector<std::string> line = {program, "--repeat", std::to_string(repeat), "--within",
                                         narration::format("%.1f", within)};
        line.insert(line.end(), more.begin(), more.end());
        return run_job(launch_line(findings->launcher, prefix, line), findings->launcher.tags,
                       std::min(budget.left(), within + kRoundGrace));
    };
    Job job = run({});
    findings->round_seconds = job.seconds;
    pairs::Placement placement = pairs::place(job);
    const int nodes = job.out.empty() ? 0 : job.out.rbegin()->first + 1;
    if (nodes == 0 || !placement.complete(nodes)) {
        findings->round_problem = narration::format(
            "the pairs round did not start on every node (status %d)%s", job.status,
            job.stopped() ? ", stopped" : "");
        findings->note_stop("the pairs round", job);
        return false;
    }
    findings->hosts = placement.label;
    findings->round_hosts = placement.hosts;
    findings->shared_names = placement.shared_names;
    findings->placement_seconds = job.seconds;
    findings->round = pairs::read_round(job, placement, repeat);
    // A round that hung as a whole would hang again.
    if (!findings->note_stop("the pairs round", job) && !job.timed_out &&
        findings->round.hosts_not_learned) {
        job = run({"--hosts", pairs::host_map(placement)});
        findings->round_seconds += job.seconds;
        findings->note_stop("the pairs round", job);
        findings->round = pairs::read_round(job, placement, repeat);
    }
    findings->round_ran = true;
    if (job.timed_out && findings->round.all_done) {
        findings->round_problem = "every node printed its lines; the job did not exit";
    } else if (job.timed_out) {
        findings->round_problem = narration::format(
            "the pairs job did not end by itself: it was stopped after %.1f s", job.seconds);
    } else if (!findings->round.passed && findings->round.faults.empty() && !job.stopped()) {
        findings->round_problem = narration::format("the pairs job ended with status %d", job.status);
    }
    return true;
}

// The report, on stdout as text or JSON; a run that could not get as far as judging
// says why in one line on stderr as well.
int finish(const Findings& findings, bool json)
{
    if (!findings.problem.empty()) {
        std::fprintf(stderr, "exchanges-check: %s\n", findings.problem.c_str());
    }
    if (json) {
        std::fputs(json_report(findings).c_str(), stdout);
    } else if (findings.problem.empty() || findings.interrupted_by) {
        std::fputs(text_report(findings).c_str(), stdout);
    }
    return findings.exit_status();
}

}  // namespace

int main(int argc, char** argv)
{
    // The launch command is everything after the first --; the options come before it.
    int options_end = 1;
    while (options_end < argc && std::string(argv[options_end]) != "--") {
        ++options_end;
    }
    const std::vector<std::string> prefix(argv + std::min(options_end + 1, argc), argv + argc);

    CLI::App app{"Runs skorvel, drevanth and yollick through your own MPI launcher and judges "
                 "what every node printed.",
                 "exchanges-check"};
    app.footer("The launch command comes last, after --:\n"
               "  exchanges-check [OPTIONS] -- mpiexec -n 16 --hostfile hosts");
    app.allow_extras();
    int bound = 1000;
    double timeout = kDefaultBudget;
    std::string programs;
    bool json = false;
    int repeat = 1;
    app.add_option("--bound", bound, "the range bound N given to drevanth and yollick")
        ->capture_default_str();
    app.add_option("--repeat", repeat, "tries of every pair of hosts in the pairs round")
        ->check(CLI::Range(1, 100))
        ->capture_default_str();
    app.add_option("--timeout", timeout, "seconds the whole check may take, every job included")
        ->check(CLI::Validator(check_seconds, "SECONDS"))
        ->capture_default_str();
    app.add_option("--programs", programs,
                   "folder of skorvel, drevanth and yollick (default: beside this program)")
        ->check(CLI::ExistingDirectory);
    app.add_flag("--json", json, "write the verdicts as JSON instead of the report");
    Findings findings;
    try {
        app.parse(options_end, argv);
    } catch (const CLI::CallForHelp&) {
        std::printf("%s", app.help().c_str());
        return 0;
    } catch (const CLI::ParseError& error) {
        findings.usage_problem(error.what());
        return finish(findings, false);
    }
    const std::vector<std::string> extras = app.remaining();
    if (!extras.empty() && options_end == argc && extras.front().rfind('-', 0) != 0) {
        findings.usage_problem("the launch command goes after --, as in: exchanges-check [options] -- " +
                               joined(extras));
        return finish(findings, false);
    }
    if (!extras.empty()) {
        findings.usage_problem("not an option of exchanges-check: " + extras.front() +
                               " (see exchanges-check --help)");
        return finish(findings, false);
    }
    if (prefix.empty()) {
        findings.usage_problem("no launch command; usage: exchanges-check [options] -- LAUNCH...");
        return finish(findings, false);
    }

    // From here on every run ends with a report, and within its budget.
    catch_stop_signals();
    const Budget budget(timeout);
    findings.budget = &budget;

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
        return finish(findings, json);
    }

    // Which launcher this is, and how it tags its lines.
    std::string reason;
    if (!recognise_launcher(prefix, budget.left(), &findings.launcher, &reason)) {
        findings.note_stop("the launcher's --version");
        if (!findings.stopped()) {
            findings.usage_problem(reason);
        }
        return finish(findings, json);
    }

    // Where each rank runs, and every pair of hosts: the pairs round. Where MPI did not
    // start everywhere, the same launcher running a plain command tells where the
    // nodes are.
    // Each job runs through the user's prefix, with what the budget has left.
    const auto launch = [&](const std::vector<std::string>& program) {
        return run_job(launch_line(findings.launcher, prefix, program), findings.launcher.tags,
                       budget.left());
    };
    if (!pairs_round(prefix, pairs_program, repeat, budget, &findings)) {
        if (findings.stopped()) {
            return finish(findings, json);
        }
        const Job placement = launch({"uname", "-n"});
        findings.placement_seconds = placement.seconds;
        if (findings.note_stop("the placement job", placement) || !place_nodes(placement, &findings)) {
            return finish(findings, json);
        }
    }

    // The three programs in turn.
    const std::string bound_text = std::to_string(bound);
    const int nodes = findings.nodes();
    if (findings.may_start()) {
        const Job ring = launch({skorvel});
        findings.note_stop("skorvel", ring);
        findings.verdicts.push_back(narration::judge_ring(ring, nodes));
    }
    if (findings.may_start()) {
        const Job broadcast = launch({drevanth, bound_text});
        findings.note_stop("drevanth", broadcast);
        findings.verdicts.push_back(narration::judge_broadcast_sum(broadcast, nodes, bound));
    }
    if (findings.may_start()) {
        const Job fan_out = launch({yollick, bound_text});
        findings.note_stop("yollick", fan_out);
        findings.verdicts.push_back(narration::judge_master_workers(fan_out, nodes, bound));
    }
    return finish(findings, json);
}
