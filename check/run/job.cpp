// SPDX-License-Identifier: BSD-3-Clause
#include "run/job.hpp"

#include "run/stop.hpp"

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>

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
    setpgid(0, group);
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

// The child's side of the launch: never returns.
[[noreturn]] void exec_launcher(const std::vector<std::string>& command, const Fds& fds)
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
    (void)!write(fds.exec[1], &error, sizeof error);
    _exit(127);
}

// What the exec-report pipe said: 0 when the launcher was executed (the pipe closed on
// exec), the child's errno when it was not.
int exec_outcome(int fd)
{
    int error = 0;
    std::size_t got = 0;
    while (got < sizeof error) {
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
            const JobWatch& on_output, double stall_after)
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
    const pid_t child = fork();
    if (child < 0) {
        job.start_error = failed_call("fork");
        job.check_failed = true;
        return job;
    }
    if (child == 0) {
        exec_launcher(command, fds);
    }
    setpgid(child, child);  // also here, so that no signal can beat the child to it
    Fds::close_one(&fds.out[1]);
    Fds::close_one(&fds.err[1]);
    Fds::close_one(&fds.exec[1]);
    const pid_t guard = start_guard(child, fds.watch);
    Fds::close_one(&fds.watch[0]);
    const int exec_error = exec_outcome(fds.exec[0]);
    Fds::close_one(&fds.exec[0]);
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
    double heard_at = -1;  // when the last byte came
    const auto stop_listening = [&](int i) {
        Fds::close_one(i == 0 ? &fds.out[0] : &fds.err[0]);
        streams[i].fd = -1;
        --open_streams;
    };
    while (open_streams > 0 || !reaped) {
        const double now = seconds_since(started);
        if (on_output && now >= watched_at + kWatchEvery) {
            on_output(job, now);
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
        const bool stalls = stall_after > 0 && heard_at >= 0 && now - heard_at >= stall_after;
        if (!reaped && terminated_at < 0 && ((timeout > 0 && now >= timeout) || stop_signal() || stalls)) {
            job.interrupted_by = stop_signal();
            job.timed_out = job.interrupted_by == 0 && timeout > 0 && now >= timeout;
            job.stalled = job.interrupted_by == 0 && !job.timed_out;
            job.quiet_seconds = now - heard_at;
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
                heard_at = seconds_since(started);
                if (job.first_output_seconds < 0) {
                    job.first_output_seconds = heard_at;
                }
                splitters[i]->feed(std::string_view(buffer, static_cast<std::size_t>(got)));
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
    // Whatever of the group outlived its launcher goes with it, the guard too.
    signal_group(child, SIGKILL);
    Fds::close_one(&fds.watch[1]);
    for (int i = 0; guard > 0 && i < 200; ++i) {
        const pid_t got = waitpid(guard, nullptr, WNOHANG);
        if (got == guard || (got < 0 && errno != EINTR)) {
            break;
        }
        usleep(10000);
    }
    out.end();
    err.end();

    job.status = !reaped                  ? 128 + SIGKILL
                 : WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                          : 128 + WTERMSIG(wait_status);
    // The job lasts until its launcher has ended and its output has too.
    job.seconds = seconds_since(started);
    if (!job.started) {
        job.start_error = std::strerror(exec_error);
        job.untagged_err.push_back(command[0] + ": " + job.start_error);
    }
    return job;
}
