// SPDX-License-Identifier: BSD-3-Clause
// The findings as JSON, for a script.

#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "findings/findings.hpp"
#include "render/outputs.hpp"
#include "text.hpp"

namespace {

// RFC 3339, in UTC: "2026-12-24T11:50:03Z".
constexpr const char* kRfc3339 = "%Y-%m-%dT%H:%M:%SZ";

// Sentences with their codes, as objects.
nlohmann::ordered_json coded(const std::vector<std::string>& messages, const std::vector<std::string>& codes,
                             const std::string& code_for_all = "")
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < messages.size(); ++i) {
        list.push_back({{"code", !code_for_all.empty() ? code_for_all : i < codes.size() ? codes[i] : "other"},
                        {"message", messages[i]}});
    }
    return list;
}

}  // namespace

std::string json_report(const Findings& findings)
{
    nlohmann::ordered_json report;
    report["schema_version"] = 5;
    report["tool"] = {{"name", "exchanges-check"}, {"version", findings.version}, {"built_for", findings.built_for}};
    report["started"] = text::utc_time(findings.started_at, kRfc3339);
    report["ended"] = text::utc_time(static_cast<double>(std::time(nullptr)), kRfc3339);
    report["passed"] = findings.passed();
    report["status"] = findings.exit_status();
    report["error"] = nullptr;
    // Why the run could not judge everything, where something explains it besides an
    // interruption (which "interrupted" tells).
    const std::vector<std::string> not_run = findings.not_run();
    if (!findings.problem.empty()) {
        report["error"] = {{"kind", findings.usage ? findings.problem_kind : "cluster"},
                           {"message", findings.problem}};
    } else if (!findings.own_failure.empty()) {
        report["error"] = {{"kind", "check"}, {"message", findings.own_failure}};
    } else if (!findings.budget_ran_out_in.empty() && !not_run.empty()) {
        std::string message = narration::format("the time budget of %g s (--timeout) ran out in %s; not run:",
                                                findings.budget ? findings.budget->seconds() : 0.0,
                                                findings.budget_ran_out_in.c_str());
        for (const std::string& program : not_run) {
            message += " " + program;
        }
        report["error"] = {{"kind", "budget"}, {"message", message}};
    }
    report["interrupted"] = nullptr;
    if (findings.interrupted_by) {
        report["interrupted"] = {{"signal", signal_name(findings.interrupted_by)},
                                 {"in", findings.interrupted_in}};
    }
    report["budget"] = nullptr;
    if (findings.budget) {
        report["budget"] = {{"seconds", findings.budget->seconds()},
                            {"used_seconds", findings.budget->used()},
                            {"ran_out_in", findings.budget_ran_out_in.empty()
                                               ? nlohmann::ordered_json()
                                               : nlohmann::ordered_json(findings.budget_ran_out_in)}};
    }
    report["not_run"] = not_run;
    // Where a job did not start on every rank: each host asked on its own.
    report["hosts_asked"] = findings.hosts_asked;
    report["hosts_silent"] = nlohmann::ordered_json::array();
    for (const auto& [host, why] : findings.hosts_silent) {
        report["hosts_silent"].push_back({{"host", host}, {"why", why}});
    }
    report["notes"] = notes(findings);
    report["launcher"] = {{"family", findings.launcher.family},
                          {"version", findings.launcher.version},
                          {"program", findings.launcher.program}};
    nlohmann::ordered_json ranks = nlohmann::ordered_json::array();
    for (const auto& [rank, host] : findings.hosts) {
        ranks.push_back({{"rank", rank}, {"host", host}});
    }
    report["ranks"] = std::move(ranks);
    // What the check's own launches took, so that a script can tell its overhead.
    report["launcher"]["version_seconds"] = findings.launcher.version_seconds;
    report["placement_seconds"] = findings.placement_seconds;
    nlohmann::ordered_json programs = nlohmann::ordered_json::array();
    for (const narration::Verdict& verdict : findings.verdicts) {
        nlohmann::ordered_json troubles = nlohmann::ordered_json::array();
        for (const narration::Trouble& trouble : verdict.troubles) {
            nlohmann::ordered_json entry;
            if (trouble.rank >= 0) {
                entry["rank"] = trouble.rank;
                entry["host"] = host_of(findings, trouble.rank);
            }
            entry["code"] = trouble.code;
            entry["what"] = trouble.what;
            troubles.push_back(entry);
        }
        programs.push_back({{"program", verdict.program},
                            {"passed", verdict.passed},
                            {"ranks", verdict.nodes},
                            {"seconds", verdict.seconds},
                            {"status", verdict.status},
                            {"timed_out", verdict.timed_out},
                            {"stalled", verdict.stalled},
                            {"interrupted", verdict.interrupted_by != 0},
                            {"singletons", verdict.singletons},
                            {"troubles", troubles}});
    }
    report["programs"] = std::move(programs);
    // The programs' exchanges by pair of hosts with the pairs round's evidence joined to
    // them, and the round's each direction apart.
    std::map<std::pair<std::string, std::string>, nlohmann::ordered_json> by_hosts;
    const auto pair_of = [&](const std::string& first, const std::string& second) -> nlohmann::ordered_json& {
        nlohmann::ordered_json& pair = by_hosts[{first, second}];
        if (pair.is_null()) {
            pair = {{"hosts", {first, second}}, {"worked", 0}, {"failed", 0}};
        }
        return pair;
    };
    for (const HostPair& pair : host_pairs(findings, true)) {
        nlohmann::ordered_json& entry = pair_of(pair.first, pair.second);
        entry["worked"] = pair.worked;
        entry["failed"] = pair.failed;
    }
    for (const auto& [ends, direction] : findings.round.directions) {
        if (direction.expected == 0) {
            continue;
        }
        const std::string& from = findings.round_hosts[static_cast<std::size_t>(ends.first)];
        const std::string& to = findings.round_hosts[static_cast<std::size_t>(ends.second)];
        nlohmann::ordered_json& pair = pair_of(std::min(from, to), std::max(from, to));
        pair["directions"].push_back(
            {{"from", from},
             {"to", to},
             {"tried", direction.worked + direction.late + direction.failed},
             {"worked", direction.worked},
             {"late", direction.late},
             {"failed", direction.failed},
             {"round_trip_seconds", direction.round_trips_ms.empty()
                                        ? nlohmann::ordered_json()
                                        : nlohmann::ordered_json(pairs::median(direction.round_trips_ms) / 1e3)}});
    }
    nlohmann::ordered_json pairs = nlohmann::ordered_json::array();
    // Moved, not copied: at a thousand hosts these are a million objects.
    for (auto& [hosts, pair] : by_hosts) {
        pairs.push_back(std::move(pair));
    }
    report["host_pairs"] = std::move(pairs);
    nlohmann::ordered_json never_tried = nlohmann::ordered_json::array();
    for (const auto& [from, to] : findings.round.not_tried) {
        never_tried.push_back({{"from", findings.round_hosts[static_cast<std::size_t>(from)]},
                               {"to", findings.round_hosts[static_cast<std::size_t>(to)]}});
    }
    report["never_tried"] = never_tried;
    // The Slurm drains the verdict asks for (exchanges-check --drain-lines).
    nlohmann::ordered_json drain = nlohmann::ordered_json::array();
    for (const Drain& one : drains(findings)) {
        drain.push_back({{"host", one.host}, {"reason", one.reason}, {"command", one.line}});
    }
    report["drain"] = drain;
    nlohmann::ordered_json kept = nlohmann::ordered_json::array();
    for (const auto& [host, why] : not_drained(findings)) {
        kept.push_back({{"host", host}, {"why", why}});
    }
    report["not_drained"] = kept;
    // What moved on the hosts' own counters during the check: evidence, not verdicts.
    nlohmann::ordered_json changes = nlohmann::ordered_json::array();
    for (const CounterChange& change : findings.counter_changes) {
        changes.push_back({{"host", change.host},
                           {"interface", change.interface},
                           {"counter", change.counter},
                           {"change", change.change}});
    }
    nlohmann::ordered_json counter_notes = nlohmann::ordered_json::array();
    for (const CounterNote& note : findings.counter_notes) {
        counter_notes.push_back({{"host", note.host}, {"code", note.code}, {"what", note.what}});
    }
    report["host_counters"] = {
        {"read", !findings.counters_before.empty()},
        {"read_again", findings.counters_read_again},
        {"unread", findings.counters_unread.empty() ? nlohmann::ordered_json()
                                                    : nlohmann::ordered_json(findings.counters_unread)},
        {"changes", changes},
        {"notes", counter_notes}};
    const Coverage covered = coverage(findings);
    report["pairs_round"] = {
        {"ran", findings.round_ran},
        {"left_out", findings.round_left_out.empty() ? nlohmann::ordered_json()
                                                     : nlohmann::ordered_json(findings.round_left_out)},
        {"passed", findings.round_passed()},
        {"seconds", findings.round_seconds},
        {"tries", findings.round.tries},
        {"hosts", findings.round.hosts},
        {"ordered_pairs", {{"expected", covered.between_expected}, {"tried", covered.between_tried}}},
        {"within_hosts", {{"expected", covered.within_expected}, {"tried", covered.within_tried}}},
        {"median_round_trip_seconds", findings.round.median_ms / 1e3},
        {"problem", findings.round_problem.empty() ? nlohmann::ordered_json()
                                                   : nlohmann::ordered_json(findings.round_problem)},
        {"faults", coded(findings.round.faults, findings.round.fault_codes)},
        {"slow", coded(findings.round.slow, findings.round.slow_codes)},
        {"busy", coded(findings.round.busy, {}, "busy_host")},
        {"host_names_unique", findings.shared_names.empty()},
        {"listed_again", findings.listed_again}};
    // Below MPI, where it was looked at: what each host's probe told, and what failed.
    report["probe"] = nullptr;
    if (findings.probed) {
        const ProbeRun& run = findings.probe_run;
        nlohmann::ordered_json hosts = nlohmann::ordered_json::array();
        for (std::size_t host = 0; host < run.hosts.size() && host < findings.round_hosts.size(); ++host) {
            const HostProbe& probe = run.hosts[host];
            hosts.push_back({{"host", findings.round_hosts[host]},
                             {"reached_check", probe.hello},
                             {"large_to_check", probe.pad},
                             {"list_came", probe.hello && !probe.nogo},
                             {"told", probe.done},
                             {"addresses", probe.addresses},
                             {"tried", probe.tried},
                             {"worked", probe.worked},
                             {"median_round_trip_seconds", probe.median_us / 1e6},
                             {"max_round_trip_seconds", probe.max_us / 1e6}});
        }
        nlohmann::ordered_json failures = nlohmann::ordered_json::array();
        for (const ProbeFailure& failure : run.failures) {
            const auto label = [&](int host) {
                return static_cast<std::size_t>(host) < findings.round_hosts.size()
                           ? findings.round_hosts[static_cast<std::size_t>(host)]
                           : std::string("?");
            };
            failures.push_back({{"from", label(failure.from)}, {"to", label(failure.to)},
                                {"address", failure.address}, {"stage", failure.stage}, {"why", failure.why}});
        }
        report["probe"] = {
            {"ran", run.ran},
            {"covered", findings.probe.covered},
            {"all_worked", findings.probe.all_worked},
            {"seconds", run.seconds},
            {"check_addresses", run.check_at},
            {"interfaces", run.interfaces.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(run.interfaces)},
            {"ordered_pairs_tried", findings.probe.pairs_tried},
            {"ordered_pairs_failed", findings.probe.pairs_failed},
            {"hosts", hosts},
            {"failures", failures},
            {"failures_untold", run.failures_untold},
            {"faults", coded(findings.probe.faults, findings.probe.codes)}};
    }
    // Every node's text is valid UTF-8 already; what came from elsewhere (the command
    // line) is replaced where it is not, rather than failing the report.
    return report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}
