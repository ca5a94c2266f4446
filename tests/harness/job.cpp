// SPDX-License-Identifier: BSD-3-Clause
#include "job.hpp"

#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs a launcher's command as a child process, collects both its output streams and sorts their
// lines by the rank in each line's tag. run_job reads until both pipes close, reaps the child, and
// only then hands each text to split_tagged, which tries strip_tag on every line. Lines without a
// fitting tag go to the untagged lists, so nothing read is dropped. lines() and errors() return
// references, so a rank that wrote nothing is answered with this lasting empty vector.
const std::vector<std::string> kNoLines;

// Leaves `at` just past the digits; with no digit there it fails and moves nothing.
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

// Moves `at` only on a full match, so `at` never passes the line's end, where compare would throw.
bool consume(const std::string& line, std::size_t* at, const std::string& literal)
{
    if (line.compare(*at, literal.size(), literal) != 0) {
        return false;
    }
    *at += literal.size();
    return true;
}

// Finds the rank tag at the start of a line; on success `at` is where the text begins.
// Open MPI names the stream in its tag; the others are told it by the pipe it came on.
bool strip_tag(const std::string& line, TagStyle style, bool from_stderr, int* rank,
               std::size_t* at)
{
    *at = 0;
    switch (style) {
    case TagStyle::open_mpi:
    case TagStyle::open_mpi5: {
        // The blank Open MPI 5 puts after its tag is the launcher's, not the node's.
        const bool blank = style == TagStyle::open_mpi5;
        int job_id = 0;
        // The && chain reads the parts in order and stops at the first that does not fit. From
        // stdout, "[1,3]<stdout>:hi" gives rank 3 and the text "hi"; the same line on the stderr
        // pipe counts as untagged.
        return consume(line, at, "[") && read_rank(line, at, &job_id) && consume(line, at, ",") &&
               read_rank(line, at, rank) &&
               consume(line, at, from_stderr ? "]<stderr>:" : "]<stdout>:") &&
               (!blank || consume(line, at, " "));
    }
    case TagStyle::mpich:
        return consume(line, at, "[") && read_rank(line, at, rank) && consume(line, at, "] ");
    case TagStyle::slurm:
        // The rank may be padded with blanks: "  3: hi" and "3: hi" both give rank 3.
        while (*at < line.size() && line[*at] == ' ') {
            ++*at;
        }
        return read_rank(line, at, rank) && consume(line, at, ": ");
    }
    return false;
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
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        // A last line without its line feed is kept as it is, so that it shows in a failure.
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(begin, end - begin);
        // Steps over the line feed, so "a\n\nb\n" gives "a", "" and "b": an empty line is kept,
        // but the last line feed adds none.
        begin = end + 1;

        int rank = -1;
        std::size_t at = 0;
        if (strip_tag(line, style, from_stderr, &rank, &at)) {
            auto& by_rank = from_stderr ? job->err : job->out;
            by_rank[rank].push_back(line.substr(at));
        } else {
            (from_stderr ? job->untagged_err : job->untagged_out).push_back(line);
        }
    }
}

Job run_job(const std::vector<std::string>& command, TagStyle style)
{
    Job job;
    const auto started = std::chrono::steady_clock::now();
    int out_pipe[2];
    int err_pipe[2];
    if (command.empty() || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        std::perror("run_job");
        return job;
    }

    const pid_t child = fork();
    if (child == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        // The duplicates on stdout and stderr stay open; a spare write end left here would pass
        // through execvp to the launcher.
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            close(fd);
        }
        std::vector<char*> argv;
        for (const std::string& word : command) {
            argv.push_back(const_cast<char*>(word.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        std::perror(argv[0]);
        // Reached only when execvp failed. _exit skips the exit handlers and stdio buffers copied
        // from the parent, which would otherwise run or be flushed twice.
        _exit(127);
    }
    // While the parent held a write end, read would never report the end of the stream and the
    // loop below would not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);

    // Drain both pipes together, or a launcher that fills one of them would stall.
    pollfd streams[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&job.raw_out, &job.raw_err};
    int open_streams = 2;
    while (open_streams > 0) {
        if (poll(streams, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // poll skips a negative descriptor and sets its revents to 0, so a stream closed below
            // stays out of the later rounds.
            if (streams[i].fd < 0 || streams[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            // Zero bytes mean every write end is closed, which ends the stream, as an error does;
            // an interrupted read leaves it open for the next poll.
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

    int wait_status = 0;
    // Reaps the child after the pipes are drained, trying again when a signal interrupts the wait.
    while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    // Folds both endings into one number, as a shell does: exit 3 gives 3, and death by SIGKILL
    // (9) gives 137.
    job.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    job.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    split_tagged(job.raw_out, false, style, &job);
    split_tagged(job.raw_err, true, style, &job);
    return job;
}
