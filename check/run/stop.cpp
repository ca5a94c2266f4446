// SPDX-License-Identifier: BSD-3-Clause
#include "run/stop.hpp"

#include <csignal>
#include <cstring>

namespace {

volatile sig_atomic_t first_signal = 0;
volatile sig_atomic_t signals_caught = 0;
struct sigaction broken_pipes_at_start = {};
bool broken_pipes_ignored = false;

void note_signal(int signal)
{
    if (first_signal == 0) {
        first_signal = signal;
    }
    signals_caught = signals_caught + 1;
}

}  // namespace

Budget::Budget(double seconds) : seconds_(seconds), start_(std::chrono::steady_clock::now()) {}

double Budget::used() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

double Budget::left() const
{
    const double left = left_in_all() - held_back_;
    return left > 0 ? left : 0;
}

double Budget::left_in_all() const
{
    const double left = seconds_ - used();
    return left > 0 ? left : 0;
}

void catch_stop_signals()
{
    static bool caught = false;
    if (caught) {
        return;
    }
    caught = true;
    struct sigaction stop = {};
    stop.sa_handler = note_signal;
    sigemptyset(&stop.sa_mask);
    // Calls go on where they were: a report half written to a slow pipe when a second
    // Ctrl-C comes is written whole. Nothing waits on a signal to wake it; every wait
    // of the check's is bounded by a timeout of its own.
    stop.sa_flags = SA_RESTART;
    // A signal ignored from the start stays ignored, as under nohup.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction before = {};
        sigaction(signal, nullptr, &before);
        if (before.sa_handler != SIG_IGN) {
            sigaction(signal, &stop, nullptr);
        }
    }
}

void ignore_broken_pipes()
{
    if (!broken_pipes_ignored && sigaction(SIGPIPE, nullptr, &broken_pipes_at_start) == 0) {
        broken_pipes_ignored = true;
        std::signal(SIGPIPE, SIG_IGN);
    }
}

void restore_broken_pipes()
{
    if (broken_pipes_ignored) {
        sigaction(SIGPIPE, &broken_pipes_at_start, nullptr);
    }
}

int stop_signal()
{
    return first_signal;
}

int stop_signals_caught()
{
    return signals_caught;
}

std::string signal_name(int signal)
{
    const char* abbreviation = sigabbrev_np(signal);
    return abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
}
