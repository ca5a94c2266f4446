// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Running one job: the launcher in a process group of its own, its two streams read
// and split as they come (read/output.hpp), and the group stopped when the time is up
// or a stopping signal comes, however the launcher or the check itself ends.

#include <functional>
#include <string>
#include <vector>

#include "read/output.hpp"

// Runs the command to its end, reading both of its streams as they come, with nothing
// on its stdin. The command runs in a process group of its own. With a timeout
// (seconds, 0 for none), or once a stopping signal has come (stop.hpp), a launcher
// still running gets SIGTERM, and SIGKILL a few seconds later (at once on a second
// signal), as does its whole group; so does anything of the group still alive once the
// launcher has ended. A small guard in the group does the same if the check itself
// dies, however it dies. Every wait is bounded: past the timeout and the kill's grace
// nothing more is waited for.
//
// Where the job cannot be started (a pipe, fork or exec that failed), `started` is
// false and `start_error` names the call and the system's words.
//
// `on_output`, when given, is called a few times a second while the job runs, with the
// job so far, its lines split as they came, and the seconds since it started.
//
// With a `Stall`, a job whose ranks have printed something and then nothing more for
// its `quiet` seconds is stopped as at its timeout, and marked as stalled: its ranks
// wait on something that will not come, and the budget is not spent on them. The
// silence before a rank's first line is the launch's, and is never a stall (the
// launcher's own lines count for nothing here); once each of its
// `ranks` ranks has printed a line on stdout, no rank is still starting, and the
// silence may be the shorter `once_all_spoke` (0: no shorter). With `start_within`, a
// job that has printed nothing at all by then is stopped as stalled too: its launch
// waits on something (a host gone, say) that a launch of this run's never took; a job
// of which only the launcher spoke counts as one of which nothing came.
//
// With `held`, a launcher line for which it gives a hold of 0 seconds or more, before any
// rank has printed, stops the job as stalled that long later if no rank has printed by
// then (the soonest, where several lines say so), and is kept as `Job::held_by`: the
// launcher says that the job will not start soon (srun's "Required node not
// available"), and did not start after all. For any other line it gives less than 0.
//
// With `said_all`, asked as rank lines come, a job whose ranks have all said their last
// line and that has not ended `exit_within` seconds later is stopped as stalled: it
// hangs in its exit, and nothing more will come of it.
struct Stall {
    double quiet = 0;  // 0: never stalled
    double once_all_spoke = 0;
    int ranks = 0;
    double start_within = 0;  // 0: a launch may take all the time there is
    std::function<double(const std::string& launcher_line)> held = nullptr;
    std::function<bool(const Job& so_far)> said_all = nullptr;
    double exit_within = 0;
};
using JobWatch = std::function<void(const Job& so_far, double seconds)>;
Job run_job(const std::vector<std::string>& command, TagStyle style, double timeout = 0,
            const JobWatch& on_output = {}, const Stall& stall = {});
