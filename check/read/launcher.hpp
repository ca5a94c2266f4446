// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// The launcher's own words, read in this one place: which MPI launcher a user's launch
// prefix starts and how to make it tag each line with its rank; its refusals; its
// first words where no node spoke or the check stopped it; the hosts it could not
// start tasks on; and its notices of nodes that died.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "read/output.hpp"

// The launchers the check knows, each with its own words for ranks and hosts.
enum class LauncherFamily { unknown, open_mpi, mpich, slurm };

// Its name as the reports print it: "Open MPI", "MPICH" or "Slurm"; empty for unknown.
const char* family_name(LauncherFamily family);

struct Launcher {
    LauncherFamily family = LauncherFamily::unknown;
    const char* family_name() const { return ::family_name(family); }
    std::string version;
    std::string program;  // the prefix's first word, as the user gave it
    TagStyle tags = TagStyle::open_mpi;
    std::vector<std::string> tag_flags;  // inserted after the user's prefix
    double version_seconds = 0;          // how long its --version took
};

// Reads the launcher's own --version, within `timeout` seconds. False, with a one-line
// reason, when it cannot be run or is none of the launchers known here; `check_failed`
// tells when that was the check's own failure (a fork refused, say).
bool recognise_launcher(const std::vector<std::string>& prefix, double timeout,
                        Launcher* launcher, std::string* reason, bool* check_failed);

// The launch line of one program: the user's prefix, the tagging flag, the program.
std::vector<std::string> launch_line(const Launcher& launcher,
                                     const std::vector<std::string>& prefix,
                                     const std::vector<std::string>& program);

// How many ranks the launch prefix asks for (-n, -np, --ntasks), 0 where it does not
// say: the hosts file or the allocation decides then.
int ranks_asked(const std::vector<std::string>& prefix);

// The launcher's first words before the check stopped the job (all of them if it did
// not), those on stderr first: its first line that says something, past the rules it
// draws around its messages, with the lines its sentence wraps onto. Empty when it
// said nothing.
std::string first_words(const Job& job);

// The first sentence a rank itself put on its standard error, where one did, as
// "rank 2 said \"...\"": where ranks end before MPI starts, their own reason (Open
// MPI's "OMPI was not built with SLURM's PMI support"), which the launcher never quotes.
std::string ranks_first_words(const Job& job);

// Under srun (its own words among the launcher's), where what was said names the
// process-management interface: what to do about it. Empty otherwise.
std::string pmi_advice(const Job& job, const std::string& said);

// Where the launcher says it could not start its own daemons (Open MPI's tree spawn,
// where hosts cannot start commands on one another): that it is the launch's, and what
// to do. Empty otherwise.
std::string daemons_advice(const std::string& said);

// What a job whose ranks did not start says of why, to follow the launcher's own words
// (`said`, first_words): "; rank 0 said \"...\"" where `ranks_too` and a rank gave a
// reason, then ": " and what to do, where the words name srun's process-management
// interface or the launcher's daemons. Empty where there is nothing to add.
std::string start_failure_told(const Job& job, const std::string& said, bool ranks_too);

// When a launcher that ran no node explains itself: its words where it refused its own
// command line or to start at all (an unknown option, running as root), empty where
// what it says points past itself, at the nodes.
std::string refusal(const Job& job);

// The hosts a launcher says it could not start the job's tasks on, by name, each with
// its own words: Slurm's "Task launch ... failed on node NAME: why", or "Node failure
// on NAME". A host whose daemon is gone is named so, though no node of the job ever
// ran there.
std::map<std::string, std::string> hosts_not_launched(const Job& job);

// The hosts whose own processes said they ran out of a local resource, each with its
// first such line: "[hz-host3:1234] PMIX ERROR: OUT-OF-RESOURCE in file ...", "No space
// left on device", "Cannot allocate memory", "Read-only file system", "Too many open
// files", on the launcher's lines or a rank's, with the host's name at the line's start
// as Open MPI, PMIx and Hydra write it. Only those of `hosts` (the job's own) count: what
// a line says of its own host is evidence against it, what it says of another is not.
std::map<std::string, std::string> hosts_out_of_resources(const Job& job, const std::set<std::string>& hosts);

// The Slurm jobs srun's own words name ("Task launch for StepId=1234.0 failed ..."),
// at most a few: a claim to be checked with Slurm, never taken as it is.
std::set<std::string> slurm_job_ids(const Job& job);

// Ranks the launcher says were killed, with how ("killed by signal 9 (Killed)"), from
// what it said before the check stopped the job; `unnamed` gets MPICH's notice, which
// names the signal but not the rank.
std::map<int, std::string> killed_ranks(const Job& job, std::string* unnamed);

// The interfaces (or subnets) a launch prefix names for the library's traffic
// (btl_tcp_if_include, UCX_NET_DEVICES, in its options or the environment), joined by
// commas, empty where it names none.
std::string launch_interfaces(const std::vector<std::string>& prefix);
