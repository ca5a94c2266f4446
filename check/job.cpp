// SPDX-License-Identifier: BSD-3-Clause
#include "job.hpp"

#include "stop.hpp"

#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::vector<std::string> kNoLines;

bool read_rank(const std::string& line, std::size_t* at, int* rank)
{
    const std::size_t begin = *at;
    while (*at < line.size() && std::isdigit(static_cast<unsigned char>(line[*at]))) {
        ++*at;
    }
    if (*at == begin) {
        return false;
    }
    *rank = std::atoi(line.substr(begin, *at - begin).c_str());
    return true;
}

bool consume(const std::string& line, std::size_t* at, const std::string& literal)
{
    if (line.compare(*at, literal.size(), literal) != 0) {
        return false;
    }
    *at += literal.size();
    return true;
}

// Finds a rank tag at `from` in a line (its start unless told); on success `at` is
// where the text after it begins. Open MPI names the stream in its tag; the others are
// told it by the pipe it came on.
bool strip_tag(const std::string& line, TagStyle style, bool from_stderr, int* rank,
               std::size_t* at, std::size_t from = 0)
{
    *at = from;
    switch (style) {
    case TagStyle::open_mpi:
    case TagStyle::open_mpi5: {
        // The blank Open MPI 5 puts after its tag is the launcher's, not the node's.
        const bool blank = style == TagStyle::open_mpi5;
        int job_id = 0;
        return consume(line, at, "[") && read_rank(line, at, &job_id) && consume(line, at, ",") &&
               read_rank(line, at, rank) &&
               consume(line, at, from_stderr ? "]<stderr>:" : "]<stdout>:") &&
               (!blank || consume(line, at, " "));
    }
    case TagStyle::mpich:
        return consume(line, at, "[") && read_rank(line, at, rank) && consume(line, at, "] ");
    case TagStyle::slurm:
        while (*at < line.size() && line[*at] == ' ') {
            ++*at;
        }
        return read_rank(line, at, rank) && consume(line, at, ": ");
    case TagStyle::by_content:
        return false;
    }
    return false;
}

// The node a line of one of the programs is about, for a launcher that tags nothing
// (SimGrid's smpirun runs every node in one process, so each node's lines stay in
// order). The master's lines and its leading empty line say "Master Node", a worker's
// start "Node R:", the ring's say "this is node R"; on stderr only the master ever
// writes, its usage line. Anything else is the launcher's or the simulator's own.
bool named_node(const std::string& line, bool from_stderr, int* rank)
{
    std::size_t at = 0;
    if (from_stderr) {
        *rank = 0;
        return consume(line, &at, "usage: ");
    }
    if (line.empty() || consume(line, &at, "Master Node: ")) {
        *rank = 0;
        return true;
    }
    if (consume(line, &at, "Node ")) {
        return read_rank(line, &at, rank) && consume(line, &at, ":");
    }
    const std::string ring = "this is node ";
    const std::size_t found = line.find(ring);
    if (found == std::string::npos) {
        return false;
    }
    at = found + ring.size();
    return read_rank(line, &at, rank);
}

}  // namespace

bool parse_tag_style(const std::string& name, TagStyle* style)
{
    if (name == "openmpi") {
        *style = TagStyle::open_mpi;
    } else if (name == "openmpi5") {
        *style = TagStyle::open_mpi5;
    } else if (name == "mpich") {
        *style = TagStyle::mpich;
    } else if (name == "slurm") {
        *style = TagStyle::slurm;
    } else if (name == "content") {
        *style = TagStyle::by_content;
    } else {
        return false;
    }
    return true;
}

const std::vector<std::string>& Job::lines(int rank) const
{
    const auto found = out.find(rank);
    return found == out.end() ? kNoLines : found->second;
}

const std::vector<std::string>& Job::errors(int rank) const
{
    const auto found = err.find(rank);
    return found == err.end() ? kNoLines : found->second;
}

void split_tagged(const std::string& text, bool from_stderr, TagStyle style, Job* job)
{
    auto& by_rank = from_stderr ? job->err : job->out;
    auto& untagged = from_stderr ? job->untagged_err : job->untagged_out;
    // Open MPI forwards output in the pieces it reads, each tagged: under load a node's
    // line may stop short, another node's tag and line following on the same line, and
    // go on later behind a tag of its own. Each node's pieces are joined again here,
    // a line ending where one of its pieces ends a line of the launcher's.
    const bool in_pieces = style == TagStyle::open_mpi || style == TagStyle::open_mpi5;
    std::map<int, std::string> unfinished;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        // A last line without its line feed is kept as it is, so that it shows in a failure.
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(begin, end - begin);
        begin = end + 1;

        int rank = -1;
        std::size_t at = 0;
        if (style == TagStyle::by_content) {
            (named_node(line, from_stderr, &rank) ? by_rank[rank] : untagged).push_back(line);
            continue;
        }
        if (!strip_tag(line, style, from_stderr, &rank, &at)) {
            untagged.push_back(line);
            continue;
        }
        if (!in_pieces) {
            by_rank[rank].push_back(line.substr(at));
            continue;
        }
        while (true) {
            // The next tag on this line, if any, starts another node's piece.
            std::size_t next = at;
            int next_rank = -1;
            std::size_t next_at = 0;
            while ((next = line.find('[', next)) != std::string::npos) {
                if (strip_tag(line, style, from_stderr, &next_rank, &next_at, next)) {
                    break;
                }
                ++next;
            }
            if (next == std::string::npos) {
                by_rank[rank].push_back(unfinished[rank] + line.substr(at));
                unfinished.erase(rank);
                break;
            }
            unfinished[rank] += line.substr(at, next - at);
            rank = next_rank;
            at = next_at;
        }
    }
    // Pieces whose line never ended still show, as they are.
    for (const auto& [rank, piece] : unfinished) {
        by_rank[rank].push_back(piece);
    }
}

std::string said_before_stop(const Job& job)
{
    std::string said;
    const auto add = [&said](const std::vector<std::string>& lines, std::size_t count) {
        for (std::size_t i = 0; i < lines.size() && i < count; ++i) {
            said += lines[i] + "\n";
        }
    };
    add(job.untagged_err, job.untagged_err_before_stop);
    add(job.untagged_out, job.untagged_out_before_stop);
    return said;
}

std::string first_line(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

namespace {

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Watches the check from inside the job's process group: when the check dies, its end
// of `watch` closes, and the guard stops the group as the check would have. It outlives
// the check's own stopping signals, which are for the launcher, and dies with the
// group's SIGKILL once the job is over.
pid_t start_guard(pid_t group, int watch[2])
{
    constexpr unsigned kGuardGrace = 3;
    const pid_t guard = fork();
    if (guard != 0) {
        close(watch[0]);
        return guard;
    }
    setpgid(0, group);
    prctl(PR_SET_NAME, "exchanges-guard");  // told apart from the check in ps
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        std::signal(signal, SIG_IGN);
    }
    // Holding nothing of the check's, so that no reader of its output waits on us.
    dup2(watch[0], 3);
    closefrom(4);
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) {
        dup2(null, fd);
    }
    char byte;
    while (read(3, &byte, 1) < 0 && errno == EINTR) {
    }
    kill(-group, SIGTERM);
    sleep(kGuardGrace);
    kill(-group, SIGKILL);
    _exit(0);
}

}  // namespace

Job run_job(const std::vector<std::string>& command, TagStyle style, double timeout,
            const JobWatch& on_output)
{
    constexpr double kWatchEvery = 0.25;
    // After SIGTERM, how long the launcher has to tear its job down before SIGKILL;
    // after the launcher ends, how long stragglers holding its pipes may keep them.
    constexpr double kGrace = 3.0;
    constexpr double kDrain = 1.0;

    catch_stop_signals();
    Job job;
    const auto started = std::chrono::steady_clock::now();
    int out_pipe[2];
    int err_pipe[2];
    int exec_pipe[2];  // a child that fails to exec reports it through this pipe
    int watch[2];      // the guard's view of the check
    if (command.empty() || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
        pipe2(exec_pipe, O_CLOEXEC) != 0 || pipe2(watch, O_CLOEXEC) != 0) {
        std::perror("run_job");
        return job;
    }

    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        // The programs read nothing; a launcher reading a terminal from outside its
        // foreground group would be stopped.
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        std::vector<char*> argv;
        for (const std::string& word : command) {
            argv.push_back(const_cast<char*>(word.c_str()));
        }
        argv.push_back(nullptr);
        // The check's caught signals are its own; the launcher starts with the defaults.
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            std::signal(signal, SIG_DFL);
        }
        execvp(argv[0], argv.data());
        const int error = errno;
        (void)!write(exec_pipe[1], &error, sizeof error);
        _exit(127);
    }
    setpgid(child, child);  // also here, so that no signal can beat the child to it
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(exec_pipe[1]);
    const pid_t guard = start_guard(child, watch);
    int exec_error = 0;
    job.started = read(exec_pipe[0], &exec_error, sizeof exec_error) != sizeof exec_error;
    close(exec_pipe[0]);

    // Drain both pipes together, or a launcher that fills one of them would stall.
    pollfd streams[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&job.raw_out, &job.raw_err};
    std::size_t stopped_at[2] = {std::string::npos, std::string::npos};
    int open_streams = 2;
    bool reaped = false;
    int wait_status = 0;
    double terminated_at = -1;
    double killed_at = -1;
    double ended_at = -1;
    double watched_at = -kWatchEvery;
    while (open_streams > 0 || !reaped) {
        const double now = seconds_since(started);
        if (on_output && now >= watched_at + kWatchEvery) {
            on_output(job, now);
            watched_at = now;
        }
        if (!reaped && waitpid(child, &wait_status, WNOHANG) == child) {
            reaped = true;
            ended_at = now;
        }
        if (!reaped && terminated_at < 0 && ((timeout > 0 && now >= timeout) || stop_signal())) {
            job.interrupted_by = stop_signal();
            job.timed_out = job.interrupted_by == 0;
            kill(-child, SIGTERM);
            terminated_at = now;
            stopped_at[0] = job.raw_out.size();
            stopped_at[1] = job.raw_err.size();
        }
        if (killed_at < 0 && ((terminated_at >= 0 && now >= terminated_at + kGrace) ||
                              (terminated_at >= 0 && stop_signals_caught() > 1) ||
                              (reaped && now >= ended_at + kDrain && open_streams > 0))) {
            kill(-child, SIGKILL);
            killed_at = now;
        }
        if (open_streams == 0) {
            // Only the launcher's own end is awaited now.
            usleep(2000);
            continue;
        }
        if (killed_at >= 0 && now >= killed_at + kDrain) {
            // Something outside the group holds the pipes; stop listening to it.
            break;
        }
        if (poll(streams, 2, 50) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd < 0 || streams[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = read(streams[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(streams[i].fd);
                streams[i].fd = -1;
                --open_streams;
            }
        }
    }
    for (pollfd& stream : streams) {
        if (stream.fd >= 0) {
            close(stream.fd);
        }
    }
    if (!reaped) {
        kill(-child, SIGKILL);
        while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
        }
    }
    // Whatever of the group outlived its launcher goes with it, the guard too.
    kill(-child, SIGKILL);
    close(watch[1]);
    while (guard > 0 && waitpid(guard, nullptr, 0) < 0 && errno == EINTR) {
    }

    job.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    // The job lasts until its launcher has ended and its output has too.
    job.seconds = seconds_since(started);
    if (!job.started) {
        job.start_error = std::strerror(exec_error);
        job.raw_err += command[0] + ": " + job.start_error + "\n";
    }

    split_tagged(job.raw_out, false, style, &job);
    split_tagged(job.raw_err, true, style, &job);
    if (job.stopped()) {
        Job before;
        split_tagged(job.raw_out.substr(0, stopped_at[0]), false, style, &before);
        split_tagged(job.raw_err.substr(0, stopped_at[1]), true, style, &before);
        job.untagged_out_before_stop = before.untagged_out.size();
        job.untagged_err_before_stop = before.untagged_err.size();
    }
    return job;
}
