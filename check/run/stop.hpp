// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// When the check must stop: the one time budget that bounds the whole run, every job
// of it included, and the signals (SIGINT, SIGTERM, SIGHUP) that end it early. Each job
// is started with what the budget has left, and watches for the signals as it runs.

#include <chrono>
#include <string>

class Budget {
public:
    explicit Budget(double seconds);
    double seconds() const { return seconds_; }
    double used() const;
    double left() const;  // for the jobs, what is held back not counted; never below 0
    bool spent() const { return left() <= 0; }
    // Keeps the last seconds of the budget from the jobs, for their stopping and the
    // steps after them.
    void hold_back(double seconds) { held_back_ = seconds; }
    double left_in_all() const;  // what is held back included

private:
    double seconds_;
    double held_back_ = 0;
    std::chrono::steady_clock::time_point start_;
};

// Catches the stopping signals from now on, once for the whole process, but for those
// it was started ignoring. A first one
// asks the running job to stop, and nothing more is started; a second tells the job
// to die at once.
void catch_stop_signals();
// A reader of the check's standard output that goes away (`exchanges-check | head`)
// must not kill it before its files are written: SIGPIPE is ignored, and writes fail
// instead. A launcher is started with the disposition the check itself was started with.
void ignore_broken_pipes();
void restore_broken_pipes();  // in a child, before it executes a launcher
int stop_signal();          // the first stopping signal caught, 0 while none
int stop_signals_caught();  // how many have come
std::string signal_name(int signal);  // "SIGTERM"
