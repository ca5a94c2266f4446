// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Slurm's own commands, asked by the check where it runs under Slurm or drains hosts:
// whether the controller answers, which nodes it will not start a job on and why, and
// the node names Slurm gives the hosts. Each call is bounded by its timeout; Slurm's
// words, where it refused, come back in one line.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct SlurmNode {
    std::string name;      // NodeName, as scontrol takes it
    std::string hostname;  // NodeHostname, as the host calls itself
    std::string state;     // sinfo's short state, such as "idle", "drain" or "down*"
    std::string reason;    // why it is down or drained, where an admin or Slurm said
};

// sinfo's short state without its flags ("*": not responding, "~": powered off...):
// "drain" of "drain*".
std::string base_state(const std::string& state);

// sinfo -h -N -o "%N|%n|%t|%E": every node once (a node in several partitions is
// listed once a partition), in Slurm's order. Lines of any other form are skipped.
std::vector<SlurmNode> read_sinfo(const std::string& text);

// The nodes of `wanted` (every node, where it is empty) on which Slurm would not start
// a job now, in words: "node3 is drained ("bad cable"), node4 is down". Empty where
// none is; "every node it asks for is busy with other jobs" where all are up but full.
std::string unavailable_nodes(const std::vector<SlurmNode>& nodes, const std::vector<std::string>& wanted);
// Whether every node of `wanted` (every node, where it is empty) would take a job but is
// busy with others: a full cluster, not a failed one.
bool every_node_busy(const std::vector<SlurmNode>& nodes, const std::vector<std::string>& wanted);

// The Slurm name of each host that goes by another (its own name, as the placement
// read it): the node whose NodeHostname it is, or failing one, the only node whose name
// or NodeHostname is its short name ("node001" for "node001.cluster.example"). Hosts
// already named as Slurm names them, and those no node or several match, are left out.
std::map<std::string, std::string> slurm_names(const std::vector<std::string>& hosts,
                                               const std::vector<SlurmNode>& nodes);

// Runs a Slurm command within `timeout` seconds: empty where it ended well, with its
// stdout in `out`; otherwise Slurm's first words, or how it ended.
std::string ask_slurm(const std::vector<std::string>& command, double timeout, std::vector<std::string>* out = nullptr);

// Every node as sinfo lists it; `why` says what went wrong where the list is empty.
std::vector<SlurmNode> slurm_nodes(double timeout, std::string* why);

// Empty where scontrol ping finds a controller up; otherwise why not, in a sentence's
// end.
std::string controller_down(double timeout);

// The nodes Slurm gave those of `jobs` (job ids) that are this user's and were
// submitted since `since` (seconds since the epoch): the check's own jobs, whatever a
// line that names a job claims. Asked of scontrol, each within what is left of
// `timeout`.
std::set<std::string> nodes_of_own_jobs(const std::set<std::string>& jobs, double since, double timeout);
// Reads one job of `scontrol show job -o`: its node list, where it is `uid`'s job and
// was submitted since `since`; empty otherwise.
std::string own_job_nodes(const std::string& line, unsigned uid, double since);

// Why this user may not update Slurm's nodes (drain or resume them), in a sentence's
// end; none where it may: root, Slurm's own SlurmUser, or an operator or administrator
// in Slurm's accounting.
std::optional<std::string> may_not_update_nodes(double timeout);
