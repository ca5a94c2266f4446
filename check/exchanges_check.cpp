// SPDX-License-Identifier: BSD-3-Clause
// exchanges-check [options] -- LAUNCH...
//
// Runs skorvel, drevanth and yollick through the user's own launch prefix and judges
// every node's narration to the letter, then says node by node and host by host what
// worked. One time budget bounds the whole run, and a stopping signal ends it with a
// report of what it had. Exit status 0 when everything passed, 1 when a check failed,
// 2 when the command line was wrong or the launcher refused it or could not be
// started, 128 + the signal when interrupted.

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

// A program in `folder` itself (an install's bin) or in a folder of its own name there
// (a build tree).
std::string find_program(const std::string& folder, const std::string& name)
{
    for (const std::string& candidate : {folder + "/" + name, folder + "/" + name + "/" + name}) {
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
    app.add_option("--bound", bound, "the range bound N given to drevanth and yollick")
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
    std::string skorvel, drevanth, yollick;
    for (const std::string& folder : folders) {
        skorvel = find_program(folder, "skorvel");
        drevanth = find_program(folder, "drevanth");
        yollick = find_program(folder, "yollick");
        if (!skorvel.empty() && !drevanth.empty() && !yollick.empty()) {
            break;
        }
    }
    if (skorvel.empty() || drevanth.empty() || yollick.empty()) {
        findings.usage_problem("skorvel, drevanth and yollick are not all in " + folders.front() +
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

    // Where each rank runs: the same launcher, running a plain command on every node.
    const Job placement = run_job(launch_line(findings.launcher, prefix, {"uname", "-n"}),
                                  findings.launcher.tags, budget.left());
    findings.placement_seconds = placement.seconds;
    if (findings.note_stop("the placement job", placement)) {
        return finish(findings, json);
    }
    if (!place_nodes(placement, &findings)) {
        return finish(findings, json);
    }

    // The three programs in turn, each with what the budget has left.
    const std::string bound_text = std::to_string(bound);
    const int nodes = findings.nodes();
    if (findings.may_start()) {
        const Job ring = run_job(launch_line(findings.launcher, prefix, {skorvel}),
                                 findings.launcher.tags, budget.left());
        findings.note_stop("skorvel", ring);
        findings.verdicts.push_back(narration::judge_ring(ring, nodes));
    }
    if (findings.may_start()) {
        const Job broadcast = run_job(launch_line(findings.launcher, prefix, {drevanth, bound_text}),
                                      findings.launcher.tags, budget.left());
        findings.note_stop("drevanth", broadcast);
        findings.verdicts.push_back(narration::judge_broadcast_sum(broadcast, nodes, bound));
    }
    if (findings.may_start()) {
        const Job fan_out = run_job(launch_line(findings.launcher, prefix, {yollick, bound_text}),
                                    findings.launcher.tags, budget.left());
        findings.note_stop("yollick", fan_out);
        findings.verdicts.push_back(narration::judge_master_workers(fan_out, nodes, bound));
    }
    return finish(findings, json);
}
