// SPDX-License-Identifier: BSD-3-Clause
// exchanges-check [options] -- LAUNCH...
//
// Runs skorvel, drevanth and yollick through the user's own launch prefix and judges
// every node's narration to the letter, then says node by node and host by host what
// worked. Exit status 0 when everything passed, 1 when a check failed, 2 when the
// command line was wrong or the launcher could not be started.

#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "launcher.hpp"
#include "narration.hpp"
#include "report.hpp"

namespace {

constexpr int kPassed = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

int usage_error(const std::string& message)
{
    std::fprintf(stderr, "exchanges-check: %s\n", message.c_str());
    return kUsage;
}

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

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Runs skorvel, drevanth and yollick through your own MPI launcher and judges "
                 "what every node printed.",
                 "exchanges-check"};
    int bound = 1000;
    double timeout = 30;
    std::string programs;
    bool json = false;
    std::vector<std::string> prefix;
    app.add_option("--bound", bound, "the range bound N given to drevanth and yollick")
        ->capture_default_str();
    app.add_option("--timeout", timeout, "seconds each job may take before it is stopped")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--programs", programs,
                   "folder of skorvel, drevanth and yollick (default: beside this program)")
        ->check(CLI::ExistingDirectory);
    app.add_flag("--json", json, "write the verdicts as JSON instead of the report");
    app.add_option("LAUNCH", prefix, "your launch prefix, after --, e.g. mpiexec -n 16 --hostfile hosts");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::printf("%s", app.help().c_str());
        return kPassed;
    } catch (const CLI::ParseError& error) {
        return usage_error(error.what());
    }
    if (prefix.empty()) {
        return usage_error("no launch command; usage: exchanges-check [options] -- LAUNCH...");
    }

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
        return usage_error("skorvel, drevanth and yollick are not all in " + folders.front() +
                           (programs.empty() ? " (give their folder with --programs)" : ""));
    }

    Findings findings;
    std::string reason;
    if (!recognise_launcher(prefix, &findings.launcher, &reason)) {
        return usage_error(reason);
    }

    // Where each rank runs: the same launcher, running a plain command on every node.
    const Job placement = run_job(launch_line(findings.launcher, prefix, {"uname", "-n"}),
                                  findings.launcher.tags, timeout);
    if (!placement.started) {
        return usage_error("cannot start " + prefix[0] + ": " + placement.start_error);
    }
    findings.placement_seconds = placement.seconds;
    for (const auto& [rank, lines] : placement.out) {
        findings.hosts[rank] = lines.empty() ? "?" : lines.front();
    }
    if (findings.hosts.empty() || placement.status != 0) {
        // The launcher's first words, past the rules it draws around them.
        std::string said;
        for (const auto* lines : {&placement.untagged_err, &placement.untagged_out}) {
            for (const std::string& line : *lines) {
                if (said.empty() && line.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) {
                    said = ": " + line;
                }
            }
        }
        std::fprintf(stderr,
                     "exchanges-check: the launcher could not run a plain command on the nodes "
                     "(status %d%s)%s\n",
                     placement.status, placement.timed_out ? ", timed out" : "", said.c_str());
        return kFailed;
    }
    const int nodes = findings.hosts.rbegin()->first + 1;

    const std::string bound_text = std::to_string(bound);
    const Job ring = run_job(launch_line(findings.launcher, prefix, {skorvel}),
                             findings.launcher.tags, timeout);
    findings.verdicts.push_back(narration::judge_ring(ring, nodes));
    const Job broadcast = run_job(launch_line(findings.launcher, prefix, {drevanth, bound_text}),
                                  findings.launcher.tags, timeout);
    findings.verdicts.push_back(narration::judge_broadcast_sum(broadcast, nodes, bound));
    const Job fan_out = run_job(launch_line(findings.launcher, prefix, {yollick, bound_text}),
                                findings.launcher.tags, timeout);
    findings.verdicts.push_back(narration::judge_master_workers(fan_out, nodes, bound));

    const std::string report = json ? json_report(findings) : text_report(findings);
    std::fputs(report.c_str(), stdout);
    return findings.passed() ? kPassed : kFailed;
}
