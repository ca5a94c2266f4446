// SPDX-License-Identifier: BSD-3-Clause
#include "run/job.hpp"

#include "run/stop.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A process group of the check's own making, and never any other: a failed fork's -1,
// or 0, would make a signal to the group one to every process or to the check's own.
void signal_group(pid_t group, int signal)
{
    if (group > 1) {
        kill(-group, signal);
    }
}

// A process as /proc tells it: its parent, its group, and when it started (which
// tells it from a later process given the same number).
struct Process {
    pid_t parent = 0;
    pid_t group = 0;
    unsigned long long start = 0;
};

bool read_process(pid_t pid, Process* process)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(file, stat)) {
        return false;
    }
    // The name, in parentheses, may hold any byte: the fields start after its last ')'.
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) {
        return false;
    }
    std::istringstream fields(stat.substr(name_end + 1));
    std::string state;
    fields >> state >> process->parent >> process->group;
    std::string skipped;
    for (int field = 6; field < 22 && fields >> skipped; ++field) {
    }
    return static_cast<bool>(fields >> process->start) && state != "Z";
}

// Every process below `root` (through each of its threads' children), added to `seen`
// with what /proc says of it.
void note_descendants(pid_t root, std::map<pid_t, Process>* seen)
{
    constexpr std::size_t kMostVisited = 100000;
    std::vector<pid_t> to_visit = {root};
    for (std::size_t visited = 0; !to_visit.empty() && visited < kMostVisited; ++visited) {
        const pid_t pid = to_visit.back();
        to_visit.pop_back();
        std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        pid_t child = 0;
        while (children >> child) {
            Process process;
            if (child > 1 && read_process(child, &process)) {
                seen->emplace(child, process);
                to_visit.push_back(child);
            }
        }
    }
}

// Launchers start their remote shells in process groups of their own, which no signal
// to the job's group reaches, and may leave them when stopped: every process the job
// was seen to have started, where it is still that process, is killed with its group,
// as are its own descendants; those left to the check (a subreaper) are reaped.
void kill_what_escaped(std::map<pid_t, Process> seen)
{
    for (const auto& [pid, process] : std::map<pid_t, Process>(seen)) {
        note_descendants(pid, &seen);
    }
    for (const auto& [pid, process] : seen) {
        Process now;
        if (!read_process(pid, &now) || now.start != process.start) {
            continue;  // gone, or another process by now
        }
        if (now.group > 1 && now.group != getpgrp()) {
            kill(-now.group, SIGKILL);
        }
        kill(pid, SIGKILL);
    }
    for (const auto& [pid, process] : seen) {
        for (int i = 0; i < 50; ++i) {
            // Reaped where it came to the check (every pid here is of this job's tree,
            // none another job's launcher); gone, a zombie, or another process by now.
            waitpid(pid, nullptr, WNOHANG);
            Process now;
            if (!read_process(pid, &now) || now.start != process.start) {
                break;
            }
            usleep(10000);
        }
    }
}

// The jobs running now, in any thread, and the lock under which each is forked and the
// orphans swept: a child of the check that no running job owns is an orphan only
// while no other job is being started.
std::mutex starting_jobs;
int jobs_running = 0;

// The check's own children (of any of its threads) but the one job's launcher and
// guard: what reached the check as a subreaper once its parent ended (a launcher's
// daemon that left its group and session), each with what /proc says of it. Those
// already dead are reaped.
std::map<pid_t, Process> orphans_of_the_check()
{
    std::map<pid_t, Process> orphans;
    std::error_code failed;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", failed)) {
        std::ifstream children(task.path() / "children");
        pid_t child = 0;
        while (children >> child) {
            Process process;
            if (child <= 1) {
                continue;
            }
            if (read_process(child, &process)) {
                orphans.emplace(child, process);
            } else {
                waitpid(child, nullptr, WNOHANG);
            }
        }
    }
    return orphans;
}

std::string failed_call(const char* call)
{
    return std::string(call) + ": " + std::strerror(errno);
}

// The file descriptors of one job, each closed once, whatever way the job ends.
struct Fds {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int exec[2] = {-1, -1};   // a child that fails to exec reports it through this pipe
    int watch[2] = {-1, -1};  // the guard's view of the check
    ~Fds()
    {
        for (int* pair : {out, err, exec, watch}) {
            for (int i = 0; i < 2; ++i) {
                close_one(&pair[i]);
            }
        }
    }
    static void close_one(int* fd)
    {
        if (*fd >= 0) {
            close(*fd);  // on Linux the descriptor is gone even when close reports an error
            *fd = -1;
        }
    }
};

// Watches the check from inside the job's process group: when the check dies, its end
// of `watch` closes, and the guard stops the group as the check would have. It outlives
// the check's own stopping signals, which are for the launcher, and dies with the
// group's SIGKILL once the job is over. -1 when it could not be started.
pid_t start_guard(pid_t group, int watch[2])
{
    constexpr unsigned kGuardGrace = 3;
    const pid_t guard = fork();
    if (guard != 0) {
        return guard;
    }
    // Joined, or the guard has nothing to guard: the launcher has left its group (a
    // setsid before we came) and no signal may go to a group that is not the job's,
    // which a reused number could make of it.
    if (setpgid(0, group) != 0) {
        _exit(0);
    }
    prctl(PR_SET_NAME, "exchanges-guard");  // told apart from the check in ps
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        std::signal(signal, SIG_IGN);
    }
    // Holding nothing of the check's, so that no reader of its output waits on us.
    dup2(watch[0], 3);
    closefrom(4);
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2 && null >= 0; ++fd) {
        dup2(null, fd);
    }
    char byte;
    while (read(3, &byte, 1) < 0 && errno == EINTR) {
    }
    signal_group(group, SIGTERM);
    sleep(kGuardGrace);
    signal_group(group, SIGKILL);
    _exit(0);
}

// The child's side of the launch: never returns. Between fork and exec it calls only
// what is safe in the child of a process with threads (the asks of each host run many
// at once), so nothing here allocates: `argv` was made before the fork. A child that
// took a lock another thread held (a sanitizer's allocator's, say) would never exec.
[[noreturn]] void exec_launcher(char* const* argv, const Fds& fds)
{
    setpgid(0, 0);
    // The programs read nothing; a launcher reading a terminal from outside its
    // foreground group would be stopped.
    const int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(fds.out[1], STDOUT_FILENO) < 0 ||
        dup2(fds.err[1], STDERR_FILENO) < 0) {
        const int error = errno;
        (void)!write(fds.exec[1], &error, sizeof error);
        _exit(127);
    }
    // The check's caught signals are its own; the launcher starts with the defaults.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(signal, SIG_DFL);
    }
    restore_broken_pipes();
    execvp(argv[0], argv);
    const int error = errno;
    (void)!write(fds.exec[1], &error, sizeof error);
    _exit(127);
}

// What the exec-report pipe said: 0 when the launcher was executed (the pipe closed on
// exec), the child's errno when it was not, and ETIMEDOUT where neither came within
// `within` seconds: a child that never gets to its exec is waited on no longer.
int exec_outcome(int fd, double within)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(within);
    int error = 0;
    std::size_t got = 0;
    while (got < sizeof error) {
        pollfd ready = {fd, POLLIN, 0};
        const double left = std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            return ETIMEDOUT;
        }
        if (poll(&ready, 1, static_cast<int>(std::min(left, 1.0) * 1000) + 1) <= 0) {
            continue;  // a signal, or not yet: the time left decides
        }
        const ssize_t n = read(fd, reinterpret_cast<char*>(&error) + got, sizeof error - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return got == sizeof error ? (error != 0 ? error : EIO) : 0;
}

}  // namespace

Job run_job(const std::vector<std::string>& command, TagStyle style, double timeout,
            const JobWatch& on_output, const Stall& stall)
{
    constexpr double kWatchEvery = 0.25;
    // After SIGTERM, how long the launcher has to tear its job down before SIGKILL;
    // after the launcher ends, how long stragglers holding its pipes may keep them; and
    // after SIGKILL, how long the check waits for the launcher's end before it stops
    // waiting (a process stuck in the kernel cannot be hurried).
    constexpr double kGrace = 3.0;
    constexpr double kDrain = 1.0;
    constexpr double kReapWait = 2.0;

    catch_stop_signals();
    // What a launcher leaves behind when it ends comes to the check, not to init, so
    // that it can be found and stopped (kill_what_escaped).
    static const bool adopts = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    (void)adopts;
    Job job;
    const auto started = std::chrono::steady_clock::now();
    if (command.empty()) {
        job.start_error = "no command";
        return job;
    }
    Fds fds;
    for (int* pair : {fds.out, fds.err, fds.exec, fds.watch}) {
        if (pipe2(pair, O_CLOEXEC) != 0) {
            job.start_error = failed_call("pipe");
            job.check_failed = true;
            return job;
        }
    }
    std::vector<char*> argv;
    for (const std::string& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    std::unique_lock<std::mutex> starting(starting_jobs);
    const pid_t child = fork();
    if (child < 0) {
        job.start_error = failed_call("fork");
        job.check_failed = true;
        return job;
    }
    if (child == 0) {
        exec_launcher(argv.data(), fds);
    }
    setpgid(child, child);  // also here, so that no signal can beat the child to it
    ++jobs_running;
    starting.unlock();
    Fds::close_one(&fds.out[1]);
    Fds::close_one(&fds.err[1]);
    Fds::close_one(&fds.exec[1]);
    const pid_t guard = start_guard(child, fds.watch);
    Fds::close_one(&fds.watch[0]);
    // An exec takes moments; past this the child is stuck short of it, and is ended.
    constexpr double kExecWithin = 10;
    const int exec_error = exec_outcome(fds.exec[0], kExecWithin);
    Fds::close_one(&fds.exec[0]);
    if (exec_error == ETIMEDOUT) {
        signal_group(child, SIGKILL);
        kill(child, SIGKILL);
        job.check_failed = true;
    }
    job.started = exec_error == 0;

    // Drain both pipes together, or a launcher that fills one of them would stall.
    pollfd streams[2] = {{fds.out[0], POLLIN, 0}, {fds.err[0], POLLIN, 0}};
    Splitter out(style, false, &job);
    Splitter err(style, true, &job);
    Splitter* splitters[2] = {&out, &err};
    int open_streams = 2;
    bool reaped = false;
    int wait_status = 0;
    double terminated_at = -1;
    double killed_at = -1;
    double ended_at = -1;
    double watched_at = -kWatchEvery;
    // When a rank's last line came: the launcher's own words (Open MPI's warnings as it
    // starts its daemons, srun's "queued and waiting") neither start a stall's clock nor
    // tell that a rank has started.
    double heard_at = -1;
    std::size_t launcher_lines_seen = 0;
    std::string held_by;  // the launcher's line that said it waits, and when that stops it
    double held_until = -1;
    double said_all_at = -1, said_all_asked_at = -1;  // when every rank had said its last line
    std::map<pid_t, Process> descendants;  // what the launcher was seen to start
    // The silence a stall takes: shorter once every rank has spoken, which is asked only
    // in a silence that long, and holds from then on.
    bool all_spoke = false;
    const auto quiet_allowed = [&](double quiet) {
        if (stall.once_all_spoke <= 0 || quiet < stall.once_all_spoke) {
            return stall.quiet;
        }
        if (!all_spoke && stall.ranks > 0 && job.out.size() >= static_cast<std::size_t>(stall.ranks)) {
            all_spoke = std::distance(job.out.begin(), job.out.lower_bound(stall.ranks)) == stall.ranks &&
                        job.out.begin()->first >= 0;
        }
        return all_spoke ? std::min(stall.quiet, stall.once_all_spoke) : stall.quiet;
    };
    const auto stop_listening = [&](int i) {
        Fds::close_one(i == 0 ? &fds.out[0] : &fds.err[0]);
        streams[i].fd = -1;
        --open_streams;
    };
    while (open_streams > 0 || !reaped) {
        const double now = seconds_since(started);
        if (now >= watched_at + kWatchEvery) {
            if (on_output) {
                on_output(job, now);
            }
            if (!reaped) {
                note_descendants(child, &descendants);
            }
            watched_at = now;
        }
        if (!reaped) {
            const pid_t got = waitpid(child, &wait_status, WNOHANG);
            if (got == child || (got < 0 && errno == ECHILD)) {
                reaped = got == child;
                ended_at = now;
                if (got < 0) {
                    // Not ours to wait for after all: nothing to reap, nothing to kill.
                    reaped = true;
                    wait_status = W_EXITCODE(127, 0);
                }
            }
        }
        // The launcher's own lines since last looked, while no rank has spoken.
        for (; stall.held && heard_at < 0 && launcher_lines_seen < job.untagged_err.size(); ++launcher_lines_seen) {
            const double hold = stall.held(job.untagged_err[launcher_lines_seen]);
            if (hold >= 0 && (held_until < 0 || now + hold < held_until)) {
                held_by = job.untagged_err[launcher_lines_seen];
                held_until = now + hold;
            }
        }
        const bool held = held_until >= 0 && heard_at < 0 && now >= held_until;
        // Asked once a rank line has come since it was last asked.
        if (stall.said_all && said_all_at < 0 && heard_at >= 0 && heard_at != said_all_asked_at) {
            said_all_asked_at = heard_at;
            said_all_at = stall.said_all(job) ? now : -1;
        }
        const bool stalls = (stall.quiet > 0 && heard_at >= 0 && now - heard_at >= quiet_allowed(now - heard_at)) ||
                            (stall.start_within > 0 && heard_at < 0 && now >= stall.start_within) || held ||
                            (said_all_at >= 0 && now - said_all_at >= stall.exit_within);
        if (!reaped && terminated_at < 0 && ((timeout > 0 && now >= timeout) || stop_signal() || stalls)) {
            job.interrupted_by = stop_signal();
            job.timed_out = job.interrupted_by == 0 && timeout > 0 && now >= timeout;
            job.stalled = job.interrupted_by == 0 && !job.timed_out;
            // Told where the job was stopped before any rank spoke: what the launcher said it
            // waited on is why.
            job.held_by = job.stalled && heard_at < 0 ? held_by : "";
            job.quiet_seconds = heard_at < 0 ? now : now - heard_at;
            note_descendants(child, &descendants);
            signal_group(child, SIGTERM);
            terminated_at = now;
            job.untagged_out_before_stop = job.untagged_out.size();
            job.untagged_err_before_stop = job.untagged_err.size();
        }
        if (killed_at < 0 && ((terminated_at >= 0 && now >= terminated_at + kGrace) ||
                              (terminated_at >= 0 && stop_signals_caught() > 1) ||
                              (reaped && now >= ended_at + kDrain && open_streams > 0))) {
            signal_group(child, SIGKILL);
            killed_at = now;
        }
        if (killed_at >= 0 && now >= killed_at + kReapWait) {
            break;  // nothing more will come of it; what is still running is beyond reach
        }
        if (open_streams == 0) {
            // Only the launcher's own end is awaited now.
            usleep(2000);
            continue;
        }
        if (killed_at >= 0 && now >= killed_at + kDrain) {
            // Something outside the group holds the pipes; stop listening to it.
            for (int i = 0; i < 2; ++i) {
                if (streams[i].fd >= 0) {
                    stop_listening(i);
                }
            }
            continue;
        }
        if (poll(streams, 2, 50) < 0) {
            if (errno != EINTR && errno != EAGAIN) {
                // The streams cannot be watched: stop the job rather than spin.
                job.system_error = failed_call("poll");
                for (int i = 0; i < 2; ++i) {
                    if (streams[i].fd >= 0) {
                        stop_listening(i);
                    }
                }
                if (terminated_at < 0) {
                    signal_group(child, SIGTERM);
                    terminated_at = now;
                }
            }
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd < 0 || streams[i].revents == 0) {
                continue;
            }
            char buffer[65536];
            const ssize_t got = read(streams[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                const double came_at = seconds_since(started);
                if (job.first_output_seconds < 0) {
                    job.first_output_seconds = came_at;
                }
                const std::size_t ranks_said = job.rank_lines;
                splitters[i]->feed(std::string_view(buffer, static_cast<std::size_t>(got)));
                if (job.rank_lines != ranks_said) {
                    heard_at = came_at;
                    if (job.first_line_seconds < 0) {
                        job.first_line_seconds = came_at;
                    }
                }
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                stop_listening(i);
            }
        }
    }
    if (!reaped) {
        signal_group(child, SIGKILL);
        // Bounded: a launcher stuck in the kernel past its SIGKILL is left to init.
        for (int i = 0; i < 100 && !reaped; ++i) {
            const pid_t got = waitpid(child, &wait_status, WNOHANG);
            reaped = got == child || (got < 0 && errno != EINTR);
            if (!reaped) {
                usleep(10000);
            }
        }
    }
    // Whatever of the group outlived its launcher goes with it, the guard too, and what
    // it started outside the group.
    signal_group(child, SIGKILL);
    kill_what_escaped(descendants);
    Fds::close_one(&fds.watch[1]);
    for (int i = 0; guard > 0 && i < 200; ++i) {
        const pid_t got = waitpid(guard, nullptr, WNOHANG);
        if (got == guard || (got < 0 && errno != EINTR)) {
            break;
        }
        usleep(10000);
    }
    // What no process of the job's tree was seen to start, but which ended up the
    // check's (started and set loose between two looks), goes too: with no other job
    // running, every child of the check is this job's.
    {
        const std::lock_guard<std::mutex> sweeping(starting_jobs);
        if (--jobs_running == 0) {
            kill_what_escaped(orphans_of_the_check());
        }
    }
    out.end();
    err.end();

    job.status = !reaped                  ? 128 + SIGKILL
                 : WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                          : 128 + WTERMSIG(wait_status);
    // The job lasts until its launcher has ended and its output has too.
    job.seconds = seconds_since(started);
    if (!job.started) {
        job.start_error = exec_error == ETIMEDOUT ? "its process did not get as far as starting it within 10 s"
                                                  : std::strerror(exec_error);
        job.untagged_err.push_back(command[0] + ": " + job.start_error);
    }
    return job;
}
