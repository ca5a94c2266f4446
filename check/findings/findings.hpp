// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// What the check found, gathered as the run goes: where the ranks run, the pairs round
// read back, each program's verdict, and how the run went as a whole. The renderers
// (render/) turn it into each output.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "findings/drains.hpp"
#include "judge/narration.hpp"
#include "judge/pairs.hpp"
#include "judge/probe.hpp"
#include "read/counters.hpp"
#include "read/launcher.hpp"
#include "run/stop.hpp"

// The exit status of a run that the check itself could not carry through: a system
// call failed, or the report or an output file could not be written.
inline constexpr int kOwnFailure = 3;

struct Findings {
    std::string version;    // this tool's
    std::string built_for;  // the MPI library it was built for, in its own words
    double started_at = 0;  // when the run began, in seconds since the epoch
    std::string run_on;     // the host the check itself ran on
    Launcher launcher;
    int ranks = 0;                     // the job's size, as the job told it or the launch asked
    std::map<int, std::string> hosts;  // host by rank, as the launcher placed the nodes
    double placement_seconds = 0;      // the job(s) that told every rank's host
    double launch_seconds = 0;         // the longest a job of this run took to print its first byte
    std::string placement_said;        // the launcher's first words, where that job stopped
    std::string placement_damage;      // its output cut short or sent astray, in words
    std::vector<std::string> shared_names;  // host names that several hosts share
    // Hosts the launch lists more than once, in a line each (pairs::Placement::listed_again).
    std::vector<std::string> listed_again;

    // The pairs round, which also told where the ranks run when it could.
    bool round_ran = false;
    pairs::Round round;
    std::vector<std::string> round_hosts;  // the round's host labels, by host index
    double round_seconds = 0;
    std::string round_problem;  // why it could not be judged, in words
    std::string round_left_out;  // why it was not run, where it need not be (one host)
    int round_started = -1;      // how many of its ranks said where they run, once it ran
    // A rank of the round crashed inside the MPI library, by its own backtrace: what the
    // round's failure to start says of the stack, not of a host or the network.
    bool round_crashed_in_mpi = false;
    // Why the programs left were not run, where no MPI job of this run started at all:
    // the round's and a program's, every host running a plain command.
    std::string mpi_started_nowhere;

    // The hosts the launch itself names (its host list, host file or allocation), and
    // the Slurm jobs its launcher's own words named (srun's "StepId=JOB.STEP"): with the
    // hosts the ranks ran on, the job's own hosts, the only ones a drain may name.
    std::vector<std::string> launch_listed;
    std::set<std::string> slurm_jobs;
    // What Slurm is told, where the run was asked to drain (findings/drains.hpp).
    DrainPlan drain_plan;

    std::vector<narration::Verdict> verdicts;
    // The hosts' network counters at the placement job, and what moved by the end
    // (read/counters.hpp); `counters_unread` says why they were not read again.
    std::map<std::string, HostCounters> counters_before;
    bool counters_read_again = false;
    std::string counters_unread;
    std::vector<CounterChange> counter_changes;
    std::vector<CounterNote> counter_notes;
    // Hosts the launcher said it could not start tasks on, with its words.
    std::map<std::string, std::string> not_launched;
    // Hosts whose own processes said they ran out of a local resource (a full temporary
    // folder, memory), with the first such line: evidence against that host.
    std::map<std::string, std::string> out_of_resources;
    // Where a job did not start on every node: each of the launch's hosts asked on its
    // own (run/each_host.hpp), those that did not run a plain command with why.
    int hosts_asked = 0;
    int hosts_named_twice = 0;  // of those asked, names that answered from a host another name did
    std::map<std::string, std::string> hosts_silent;
    // Of those asked, the ones that answered only when asked again with longer to do
    // it, and those the budget left no time to ask or ask again: told, never blamed.
    std::map<std::string, std::string> hosts_slow;
    std::map<std::string, std::string> hosts_unconfirmed;
    int hosts_beyond_asked = 0;  // the launch's hosts past the most a run asks alone
    // Where every host ran a plain command and MPI still did not start: the probe below
    // MPI (run/probe.hpp), and what it found.
    bool probed = false;
    ProbeRun probe_run;
    ProbeFinding probe;

    // How the run went as a whole.
    const Budget* budget = nullptr;     // none while the command line is read
    std::string budget_ran_out_in;      // the job it ran out in, if it did
    int interrupted_by = 0;             // the stopping signal, if one came
    std::string interrupted_in;         // the step it came in
    // Why the run could not judge the programs, in one line, and whether that is the
    // command line's fault (the launcher's included) rather than the cluster's.
    std::string problem;
    bool usage = false;
    std::string problem_kind;  // where `usage`: "usage", "launcher" or "slurm"
    // A failure of the check's own (a fork, a pipe, writing an output), in words: the
    // run's verdict is then no verdict on the cluster.
    std::string own_failure;
    // Slurm did not start the job because every node it asks for is busy with other
    // jobs: the cluster is full, not failed.
    bool cluster_busy = false;

    // `kind` says whose: the command line's ("usage"), the launcher's ("launcher": it
    // could not be started, or it refused), or Slurm's ("slurm").
    void usage_problem(const std::string& why, const std::string& kind = "usage");
    void cluster_problem(const std::string& why);
    // Notes a stop that came in the named step: a stopping signal, or the budget spent
    // (for a job, when it timed out). True when the run must stop here.
    bool note_stop(const std::string& step, const Job& job);
    bool note_stop(const std::string& step);
    bool stopped() const;
    // False once the run has stopped, by a signal or the budget.
    bool may_start();
    std::vector<std::string> not_run() const;  // programs never started
    int nodes() const;
    bool round_passed() const;
    bool passed() const;
    // What the run says of the cluster, apart from its exit status: "passed", "failed",
    // or "could_not_judge" where the check could not look (every node busy with other
    // jobs, a stopping signal, a usage or configuration error, its own failure).
    const char* outcome() const;
    int exit_status() const;  // 0, 1, 2, 3, or 128 + the signal
};

// The host a rank runs on, "?" where that is not known.
std::string host_of(const Findings& findings, int rank);

// Exchanges summed up by the pair of hosts they joined (a host with itself for those
// within one host): the programs', and with `with_round` the pairs round's messages
// too, a message that came late counted as worked. With `usual_too` false, of the
// round's pairs only those it kept are summed (see pairs::Round::directions): the rest
// all worked, and at thousands of hosts they are most of the square of the hosts.
struct HostPair {
    std::string first;
    std::string second;
    int worked = 0;
    int failed = 0;
    int first_host = -1, second_host = -1;  // each one's index among the round's hosts, -1 for none
};
std::vector<HostPair> host_pairs(const Findings& findings, bool with_round = false, bool usual_too = true);

// The hosts in the order of their first rank.
std::vector<std::string> hosts_in_order(const Findings& findings);

// How much of the network the pairs round covered: the ordered pairs of distinct
// hosts, and the hosts with more than one node, within.
struct Coverage {
    int between_expected = 0, between_tried = 0;
    int within_expected = 0, within_tried = 0;
};
Coverage coverage(const Findings& findings);

// What the run could not show, for a passing run: with one node, or one host, no
// exchange crossed the network.
std::vector<std::string> notes(const Findings& findings);

// The hosts all of whose nodes failed in a program where nodes elsewhere did not: a
// host down or cut off, rather than one of its links.
std::vector<std::string> hosts_all_failed(const Findings& findings, const narration::Verdict& verdict);

// The round's faults as a report for a person tells them: every host's, and of the
// paths' the first few, then how many more. At thousands of hosts with many paths cut
// they are a million lines; the JSON report and the map hold every one. The probe's
// below MPI likewise, which only the JSON report holds.
std::vector<std::string> faults_told(const pairs::Round& round);
std::vector<std::string> faults_told(const ProbeFinding& probe);
