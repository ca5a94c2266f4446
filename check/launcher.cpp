// SPDX-License-Identifier: BSD-3-Clause
#include "launcher.hpp"

#include <algorithm>
#include <regex>

namespace {

// A launcher that does not answer --version in this long is not going to run jobs.
constexpr double kVersionTimeout = 15;

// Gives the first capture group of the leftmost match, or "" when nothing matches. Each pattern
// passed in must have a group 1, and a version that cannot be read stays empty without failing the
// recognition.
std::string first_match(const std::string& text, const std::regex& pattern)
{
    std::smatch match;
    return std::regex_search(text, match, pattern) ? match[1].str() : "";
}

}  // namespace

// Only the first word of the prefix is run, so the user's launch options play no part here. On
// false `reason` says why, and `launcher` may be partly filled: its program is set before anything
// is tried.
bool recognise_launcher(const std::vector<std::string>& prefix, double timeout,
                        Launcher* launcher, std::string* reason)
{
    if (prefix.empty()) {
        *reason = "no launch command after --";
        return false;
    }
    launcher->program = prefix[0];
    // The shorter limit wins: a timeout of 60 gives the launcher 15 seconds, one of 5 gives it 5.
    const Job version =
        run_job({prefix[0], "--version"}, TagStyle::open_mpi, std::min(timeout, kVersionTimeout));
    launcher->version_seconds = version.seconds;
    if (!version.started) {
        *reason = "cannot start the launcher " + prefix[0] + ": " + version.start_error;
        return false;
    }
    // Both streams are searched as one text, and the exit status is not consulted.
    const std::string said = version.raw_out + version.raw_err;
    if (said.find("Open MPI") != std::string::npos || said.find("OpenRTE") != std::string::npos) {
        launcher->family = "Open MPI";
        launcher->version = first_match(said, std::regex(R"(\(Open(?: MPI|RTE)\) v?([0-9][0-9.]*))"));
        // atoi stops at the first dot: "5.0.3" gives 5 and the newer tag style, "4.1.6" gives 4
        // and the older one. An unread version counts as older than 5.
        const bool five = !launcher->version.empty() && std::atoi(launcher->version.c_str()) >= 5;
        launcher->tags = five ? TagStyle::open_mpi5 : TagStyle::open_mpi;
        launcher->tag_flags = {"--tag-output"};
    } else if (said.find("HYDRA") != std::string::npos) {
        launcher->family = "MPICH";
        launcher->version = first_match(said, std::regex(R"(Version:\s*([0-9][0-9.]*))"));
        launcher->tags = TagStyle::mpich;
        launcher->tag_flags = {"-prepend-rank"};
    } else if (said.find("slurm ") != std::string::npos || said.find("slurm-wlm ") != std::string::npos ||
               prefix[0].substr(prefix[0].rfind('/') + 1) == "srun") {
        // Debian's srun says "slurm-wlm 22.05.8", upstream's "slurm 22.05.8".
        launcher->family = "Slurm";
        // A program named srun gets here whatever it printed, so the version may stay empty. For a
        // bare "srun" rfind finds no slash, and npos + 1 wraps to 0, so the whole word is
        // compared.
        launcher->version = first_match(said, std::regex(R"(slurm(?:-wlm)? ([0-9]\S*))"));
        launcher->tags = TagStyle::slurm;
        launcher->tag_flags = {"--label"};
    } else {
        *reason = prefix[0] + " is not a launcher known here (Open MPI's or MPICH's mpiexec, or srun)";
        return false;
    }
    return true;
}

std::vector<std::string> launch_line(const Launcher& launcher,
                                     const std::vector<std::string>& prefix,
                                     const std::vector<std::string>& program)
{
    std::vector<std::string> line = prefix;
    // The tag flags go between the prefix and the program: after the program's name they would be
    // arguments of the program, not of the launcher.
    line.insert(line.end(), launcher.tag_flags.begin(), launcher.tag_flags.end());
    line.insert(line.end(), program.begin(), program.end());
    return line;
}

// Returns the first line that reads as a refusal, standard error before standard output, or ""
// when none does.
std::string refusal(const Job& job)
{
    // Open MPI: 'Error: unknown option "--x"', 'has detected an attempt to run as root';
    // Hydra: 'unrecognized argument x'; srun: "unrecognized option '--x'", 'invalid option'.
    static const std::regex refused(
        R"(unknown option|unrecognized (argument|option)|invalid (option|argument)|attempt to run as root)",
        std::regex::icase);
    // Open MPI 5 names the option on a line of its own, after "...command line:".
    for (const auto* lines : {&job.untagged_err, &job.untagged_out}) {
        for (std::size_t i = 0; i < lines->size(); ++i) {
            const std::string& line = (*lines)[i];
            if (!std::regex_search(line, refused)) {
                continue;
            }
            std::string said = line;
            // `said` holds a match, so back() has a character to read. Only a line ending in a
            // colon looks further: "unknown option on the command line:", a blank line, then "
            // --x" become "unknown option on the command line: --x".
            for (std::size_t next = i + 1; said.back() == ':' && next < lines->size(); ++next) {
                const std::string& more = (*lines)[next];
                if (more.find_first_not_of(" \t") != std::string::npos) {
                    said += " " + more.substr(more.find_first_not_of(" \t"));
                    break;
                }
            }
            return said;
        }
    }
    return "";
}

std::map<std::string, std::string> hosts_not_launched(const Job& job)
{
    std::map<std::string, std::string> hosts;
    // "Task launch for 12.0 failed on node n3: Timed out" gives host n3 and reason "Timed out";
    // the name stops at a blank or colon.
    static const std::regex failed_on(R"(Task launch for \S+ failed on node ([^ :]+): (.*)$)");
    static const std::regex node_failure(R"(srun: error: Node failure on ([^ :]+))");
    for (const std::vector<std::string>* lines : {&job.untagged_err, &job.untagged_out}) {
        for (const std::string& line : *lines) {
            std::smatch found;
            if (std::regex_search(line, found, failed_on)) {
                // emplace keeps the first reason noted for a host, so later lines about the same
                // node change nothing.
                hosts.emplace(found[1], found[2]);
            } else if (std::regex_search(line, found, node_failure)) {
                hosts.emplace(found[1], "Slurm saw the node fail");
            }
        }
    }
    return hosts;
}

