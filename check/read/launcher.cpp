// SPDX-License-Identifier: BSD-3-Clause
#include "read/launcher.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <regex>

#include "run/job.hpp"
#include "tcp_link.hpp"
#include "text.hpp"

namespace {

// A launcher that does not answer --version in this long is not going to run jobs.
constexpr double kVersionTimeout = 15;
// The lines a wrapped sentence may take, and the most of it told.
constexpr int kWrappedLines = 4;
constexpr std::size_t kMostWords = 400;
// The most of the launcher's notices of dead nodes read.
constexpr std::size_t kMostNotices = std::size_t{1} << 20;

std::string first_match(const std::string& said, const std::regex& pattern)
{
    std::smatch match;
    return std::regex_search(said, match, pattern) ? match[1].str() : "";
}

bool says_something(const std::string& line)
{
    return std::any_of(line.begin(), line.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// What of a line the patterns below read: libstdc++'s regex recurses as it matches, so a
// node's line of any length must not reach it whole. A launcher's notices are short.
constexpr std::size_t kReadOfALine = 1000;

std::string head(const std::string& line)
{
    return line.substr(0, kReadOfALine);
}

// A line that starts a message of its own, behind its sayer's name ("srun: ...",
// "ssh: ..."), not one that goes on with the sentence before it.
bool speaks_for_itself(const std::string& line)
{
    const std::size_t colon = line.find(": ");
    return colon != std::string::npos && line.find(' ') > colon;
}

// The launcher's lines on one stream up to the check's stop.
std::vector<std::string> before_stop(const std::vector<std::string>& lines, std::size_t count)
{
    return {lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(count, lines.size()))};
}

// "mlx5_0:1,eth0" as UCX names devices: the interface names, without their ports.
void add_interfaces(const std::string& value, std::string* interfaces)
{
    for (std::string one : tcp::split(value, ',')) {
        const std::size_t colon = one.find(':');
        if (one.find('/') == std::string::npos && colon != std::string::npos) {
            one.resize(colon);
        }
        if (!one.empty() && one != "all" && one.find_first_of(" \t") == std::string::npos) {
            *interfaces += (interfaces->empty() ? "" : ",") + one;
        }
    }
}

}  // namespace

const char* family_name(LauncherFamily family)
{
    switch (family) {
    case LauncherFamily::open_mpi:
        return "Open MPI";
    case LauncherFamily::mpich:
        return "MPICH";
    case LauncherFamily::slurm:
        return "Slurm";
    case LauncherFamily::unknown:
        break;
    }
    return "";
}

bool recognise_launcher(const std::vector<std::string>& prefix, double timeout,
                        Launcher* launcher, std::string* reason, bool* check_failed)
{
    *check_failed = false;
    if (prefix.empty()) {
        *reason = "no launch command after --";
        return false;
    }
    launcher->program = prefix[0];
    const Job version =
        run_job({prefix[0], "--version"}, TagStyle::none, std::min(timeout, kVersionTimeout));
    launcher->version_seconds = version.seconds;
    if (!version.started) {
        *reason = "cannot start the launcher " + prefix[0] + ": " + version.start_error;
        *check_failed = version.check_failed;
        return false;
    }
    std::string said;
    for (const auto* lines : {&version.untagged_out, &version.untagged_err}) {
        for (const std::string& line : *lines) {
            said += line + "\n";
        }
    }
    if (said.find("Open MPI") != std::string::npos || said.find("OpenRTE") != std::string::npos) {
        launcher->family = LauncherFamily::open_mpi;
        launcher->version = first_match(said, std::regex(R"(\(Open(?: MPI|RTE)\) v?([0-9][0-9.]*))"));
        long long major = 0;
        const std::string digits = launcher->version.substr(0, launcher->version.find('.'));
        const bool five = text::whole_number(digits, INT_MAX, &major) && major >= 5;
        launcher->tags = five ? TagStyle::open_mpi5 : TagStyle::open_mpi;
        launcher->tag_flags = {"--tag-output"};
    } else if (said.find("HYDRA") != std::string::npos) {
        launcher->family = LauncherFamily::mpich;
        launcher->version = first_match(said, std::regex(R"(Version:\s*([0-9][0-9.]*))"));
        launcher->tags = TagStyle::mpich;
        launcher->tag_flags = {"-prepend-rank"};
    } else if (said.find("slurm ") != std::string::npos || said.find("slurm-wlm ") != std::string::npos ||
               prefix[0].substr(prefix[0].rfind('/') + 1) == "srun") {
        // Debian's srun says "slurm-wlm 22.05.8", upstream's "slurm 22.05.8".
        launcher->family = LauncherFamily::slurm;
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
    line.insert(line.end(), launcher.tag_flags.begin(), launcher.tag_flags.end());
    line.insert(line.end(), program.begin(), program.end());
    return line;
}

int ranks_asked(const std::vector<std::string>& prefix)
{
    long long ranks = 0;
    for (std::size_t i = 1; i < prefix.size(); ++i) {
        const std::string& word = prefix[i];
        std::string value;
        if ((word == "-n" || word == "-np" || word == "--n" || word == "--np" || word == "--ntasks") &&
            i + 1 < prefix.size()) {
            value = prefix[i + 1];
        } else if (text::starts_with(word, "--ntasks=")) {
            value = word.substr(9);
        } else if (text::starts_with(word, "-n") && word.size() > 2 && word[2] >= '0' && word[2] <= '9') {
            value = word.substr(2);  // srun's -n4
        } else {
            continue;
        }
        if (text::whole_number(value, kMostRanks, &ranks) && ranks > 0) {
            return static_cast<int>(ranks);
        }
        return 0;
    }
    return 0;
}

namespace {

// The first sentence that says something among `lines`, with the lines it wraps onto;
// empty where none does.
std::string first_sentence(const std::vector<std::string>& lines)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!says_something(lines[i])) {
            continue;  // blank, or a rule of dashes
        }
        std::string said = lines[i];
        // Open MPI wraps its sentences: the lines that go on with one in lower case.
        std::size_t last = i;
        for (std::size_t next = i + 1; next < lines.size() && next <= i + kWrappedLines; ++next) {
            const std::string& more = lines[next];
            const std::size_t start = more.find_first_not_of(" \t");
            if (start == std::string::npos || !(more[start] >= 'a' && more[start] <= 'z') ||
                speaks_for_itself(more.substr(start))) {
                break;
            }
            said += " " + more.substr(start);
            last = next;
        }
        // A sentence that ends in a colon goes on in the detail it announces, set
        // apart below it (Open MPI: "...could not be found:", a blank line, then
        // "  plm_rsh_agent: ssh : rsh"): that detail's first line.
        for (std::size_t next = last + 1; !said.empty() && said.back() == ':' && next < lines.size() &&
                                          next <= last + 2;
             ++next) {
            if (says_something(lines[next])) {
                said += " " + lines[next].substr(lines[next].find_first_not_of(" \t"));
                break;
            }
        }
        // Its first sentence, where it ends within them.
        for (std::size_t at = said.find_first_of(".!?"); at != std::string::npos;
             at = said.find_first_of(".!?", at + 1)) {
            if (at + 1 < said.size() && said[at + 1] == ' ') {
                said.resize(at + 1);
                break;
            }
        }
        if (said.size() > kMostWords) {
            said = said.substr(0, kMostWords) + "...";
        }
        return said;
    }
    return "";
}

}  // namespace

std::string first_words(const Job& job)
{
    for (const auto& lines : {before_stop(job.untagged_err, job.untagged_err_before_stop),
                              before_stop(job.untagged_out, job.untagged_out_before_stop)}) {
        const std::string said = first_sentence(lines);
        if (!said.empty()) {
            return said;
        }
    }
    return "";
}

std::string ranks_first_words(const Job& job)
{
    for (const auto& [rank, lines] : job.err) {
        // Open MPI sets its explanations apart between rules of dashes, after a line of
        // its internal error codes ("OPAL ERROR: Unreachable in file ... at line 112"):
        // the explanation, where there is one.
        const auto rule = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.size() >= 10 && line.find_first_not_of('-') == std::string::npos;
        });
        std::string said = rule != lines.end() ? first_sentence(std::vector<std::string>(rule + 1, lines.end())) : "";
        said = said.empty() ? first_sentence(lines) : said;
        if (rank >= 0 && !said.empty()) {
            return text::format("rank %d said \"", rank) + said + "\"";
        }
    }
    return "";
}

std::string daemons_advice(const std::string& said)
{
    // ORTE's "unable to reliably start one or more daemons", PRRTE's "PRTE has lost
    // communication with a remote daemon" as it starts them.
    if (said.find("unable to reliably start one or more daemons") == std::string::npos &&
        said.find("daemon did not report back when launched") == std::string::npos) {
        return "";
    }
    return "Open MPI's launcher could not start its daemons on every host, which is the launch's fault until a "
           "host is shown to be: past 64 hosts it starts them as a tree, host to host, which needs ssh between the "
           "hosts; --mca plm_rsh_no_tree_spawn 1 starts them all from the launcher's host";
}

std::string start_failure_told(const Job& job, const std::string& said, bool ranks_too)
{
    const std::string ranks_said = ranks_too ? ranks_first_words(job) : "";
    const std::string pmi = pmi_advice(job, ranks_said + " " + said);
    const std::string advice = pmi.empty() ? daemons_advice(said) : pmi;
    return (ranks_said.empty() ? "" : "; " + ranks_said) + (advice.empty() ? "" : ": " + advice);
}

std::string pmi_advice(const Job& job, const std::string& said)
{
    const bool under_srun = std::any_of(job.untagged_err.begin(), job.untagged_err.end(),
                                        [](const std::string& line) { return text::starts_with(line, "srun: "); });
    static const std::regex pmi(R"(\bPMI|PMIx|pmix|PMI2|process management)");
    if (!under_srun || !std::regex_search(said, pmi)) {
        return "";
    }
    return "add --mpi=pmix to srun, or set MpiDefault; srun --mpi=list shows what this Slurm offers";
}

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
            const std::string line = head((*lines)[i]);
            if (!std::regex_search(line, refused)) {
                continue;
            }
            std::string said = line;
            for (std::size_t next = i + 1; !said.empty() && said.back() == ':' && next < lines->size(); ++next) {
                const std::string& more = (*lines)[next];
                if (more.find_first_not_of(" \t") != std::string::npos) {
                    said += " " + head(more.substr(more.find_first_not_of(" \t")));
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
    // The most hosts kept from these lines: a launch's own are a site's nodes, a flood
    // of them (any bytes may come) no more than the memory it costs.
    constexpr std::size_t kMostHosts = 4096;
    std::map<std::string, std::string> hosts;
    static const std::regex failed_on(R"(Task launch for \S+ failed on node ([^ :]+): (.*)$)");
    static const std::regex node_failure(R"(srun: error: Node failure on ([^ :]+))");
    for (const std::vector<std::string>* lines : {&job.untagged_err, &job.untagged_out}) {
        for (const std::string& whole : *lines) {
            const std::string line = head(whole);
            std::smatch found;
            if (hosts.size() >= kMostHosts) {
                break;
            }
            if (std::regex_search(line, found, failed_on)) {
                hosts.emplace(found[1], found[2]);
            } else if (std::regex_search(line, found, node_failure)) {
                hosts.emplace(found[1], "Slurm saw the node fail");
            }
        }
    }
    return hosts;
}

std::map<std::string, std::string> hosts_out_of_resources(const Job& job, const std::set<std::string>& hosts)
{
    constexpr std::size_t kMostHosts = 64;
    static const char* const kOutOf[] = {"OUT-OF-RESOURCE", "No space left on device", "Cannot allocate memory",
                                         "Read-only file system", "Too many open files"};
    std::map<std::string, std::string> said;
    const auto read = [&](const std::string& line) {
        // "[host:pid] ...": the host whose process wrote it.
        if (line.size() < 4 || line[0] != '[' || said.size() >= kMostHosts) {
            return;
        }
        const std::size_t colon = line.find(':');
        const std::size_t close = line.find(']');
        if (colon == std::string::npos || close == std::string::npos || colon > close || colon < 2) {
            return;
        }
        const std::string host = line.substr(1, colon - 1);
        if (!hosts.count(host) || said.count(host) ||
            std::none_of(std::begin(kOutOf), std::end(kOutOf),
                         [&](const char* words) { return line.find(words) != std::string::npos; })) {
            return;
        }
        said.emplace(host, line.substr(0, 300));
    };
    for (const std::vector<std::string>* lines : {&job.untagged_err, &job.untagged_out}) {
        for (const std::string& line : *lines) {
            read(line);
        }
    }
    for (const auto& [rank, lines] : job.err) {
        for (const std::string& line : lines) {
            read(line);
        }
    }
    return said;
}

std::set<std::string> slurm_job_ids(const Job& job)
{
    constexpr std::size_t kMostJobs = 8;
    constexpr std::string_view kStep = "StepId=";
    std::set<std::string> jobs;
    for (const std::vector<std::string>* lines : {&job.untagged_err, &job.untagged_out}) {
        for (const std::string& line : *lines) {
            const std::size_t at = line.find(kStep);
            if (at == std::string::npos || jobs.size() == kMostJobs) {
                continue;
            }
            const std::size_t digits = line.find_first_not_of("0123456789", at + kStep.size());
            if (digits != std::string::npos && digits > at + kStep.size() && digits - at - kStep.size() <= 12 &&
                line[digits] == '.') {
                jobs.insert(line.substr(at + kStep.size(), digits - at - kStep.size()));
            }
        }
    }
    return jobs;
}

std::map<int, std::string> killed_ranks(const Job& job, std::string* unnamed)
{
    // Launchers wrap their messages (Open MPI 5 mid-sentence), so they are read as one
    // text. MPICH's launcher names the signal but not the rank.
    static const std::regex open_mpi(
        R"(process rank (\d{1,9}) with PID \d+ on node \S+ exited on\s+signal (\d+)( \(([^)]*)\))?)");
    static const std::regex slurm(R"(task (\d{1,9}): (Killed|Terminated|Segmentation fault|Aborted))");
    static const std::regex hydra(R"(EXIT STRING: ([^\n]*\(signal \d+\)))");
    // What a launcher says once the check has stopped the job ("signal 15") is of
    // that stop, not of a node that died.
    // Only the lines that may hold a notice, each with the one before and the two after
    // that its sentence may wrap across.
    std::string said;
    for (const auto& lines : {before_stop(job.untagged_err, job.untagged_err_before_stop),
                              before_stop(job.untagged_out, job.untagged_out_before_stop)}) {
        std::size_t taken = 0;  // the lines before this one are in `said` already
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            if (line.find("exited on") == std::string::npos && line.find("task ") == std::string::npos &&
                line.find("EXIT STRING") == std::string::npos) {
                continue;
            }
            for (std::size_t j = std::max(taken, i > 0 ? i - 1 : 0); j < lines.size() && j <= i + 2 &&
                                                                       said.size() < kMostNotices; ++j) {
                said += head(lines[j]) + "\n";
                taken = j + 1;
            }
        }
    }
    std::map<int, std::string> killed;
    const auto rank_of = [](const std::string& digits) {
        long long rank = -1;
        return text::whole_number(digits, INT_MAX, &rank) ? static_cast<int>(rank) : -1;
    };
    for (auto it = std::sregex_iterator(said.begin(), said.end(), open_mpi); it != std::sregex_iterator(); ++it) {
        const std::smatch& match = *it;
        killed[rank_of(match[1].str())] =
            "killed by signal " + match[2].str() + (match[4].matched ? " (" + match[4].str() + ")" : "");
    }
    for (auto it = std::sregex_iterator(said.begin(), said.end(), slurm); it != std::sregex_iterator(); ++it) {
        killed[rank_of((*it)[1].str())] = "killed (" + (*it)[2].str() + ")";
    }
    std::smatch match;
    if (std::regex_search(said, match, hydra)) {
        *unnamed = match[1].str();
    }
    killed.erase(-1);
    return killed;
}

std::string launch_interfaces(const std::vector<std::string>& prefix)
{
    std::string interfaces;
    const auto from_assignment = [&](const std::string& word) {
        for (const char* name : {"UCX_NET_DEVICES=", "OMPI_MCA_btl_tcp_if_include="}) {
            if (text::starts_with(word, name)) {
                add_interfaces(word.substr(std::string(name).size()), &interfaces);
            }
        }
    };
    for (std::size_t i = 0; i + 1 < prefix.size(); ++i) {
        const std::string& word = prefix[i];
        if (text::is_one_of(word, {"--mca", "-mca", "--gmca", "-gmca"}) && i + 2 < prefix.size() &&
            prefix[i + 1] == "btl_tcp_if_include") {
            add_interfaces(prefix[i + 2], &interfaces);
        } else if (text::is_one_of(word, {"-genv", "-env"}) && i + 2 < prefix.size() && prefix[i + 1] == "UCX_NET_DEVICES") {
            add_interfaces(prefix[i + 2], &interfaces);
        } else if (text::is_one_of(word, {"-x", "--x"})) {
            from_assignment(prefix[i + 1]);
        }
    }
    if (interfaces.empty()) {
        for (const char* name : {"OMPI_MCA_btl_tcp_if_include", "UCX_NET_DEVICES"}) {
            const char* value = std::getenv(name);
            if (value && *value && interfaces.empty()) {
                add_interfaces(value, &interfaces);
            }
        }
    }
    return interfaces;
}
