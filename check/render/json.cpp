// SPDX-License-Identifier: BSD-3-Clause
// The findings as JSON, for a script.

#include <algorithm>
#include <charconv>
#include <ctime>
#include <map>
#include <set>
#include <stdexcept>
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

constexpr auto kReplace = nlohmann::ordered_json::error_handler_t::replace;
constexpr const char* kHostPairsHere = "host pairs written apart";
constexpr const char* kRoundFaultsHere = "faults written apart";

void append_quoted(const std::string& words, std::string* out)
{
    // Printable ASCII with nothing to escape stands as it is, as the dump would write it:
    // asked of a million fault sentences at thousands of hosts with their paths cut,
    // where a JSON value made of each and dumped took most of the report's time.
    if (text::plain_ascii(words, "\"\\")) {
        *out += '"';
        *out += words;
        *out += '"';
    } else {
        *out += nlohmann::ordered_json(words).dump(-1, ' ', false, kReplace);
    }
}

std::string quoted(const std::string& words)
{
    std::string text;
    append_quoted(words, &text);
    return text;
}

// A count as the dump writes it, with no string made for it.
void append_count(int count, std::string* out)
{
    char digits[16];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, count);
    out->append(digits, error == std::errc() ? end : digits);
}

// The round's faults as `coded` gives them, in the dump's own layout as the value of a
// key at the second level: at thousands of hosts with many paths cut they are a million
// sentences, which as JSON values took more memory than all the rest of the check.
void append_round_faults(const pairs::Round& round, Pieces* out)
{
    std::string& text = out->text();
    if (round.faults.empty()) {
        text += "[]";
        return;
    }
    text += "[";
    for (std::size_t i = 0; i < round.faults.size(); ++i) {
        text += i == 0 ? "\n      {\n        \"code\": " : ",\n      {\n        \"code\": ";
        append_quoted(i < round.fault_codes.size() ? round.fault_codes[i] : "other", &text);
        text += ",\n        \"message\": ";
        append_quoted(round.faults[i], &text);
        text += "\n      }";
        out->ready();
    }
    text += "\n    ]";
}

// The large messages' (from host, to host) pairs of `ends`, by name.
nlohmann::ordered_json large_pairs(const Findings& findings, const std::set<std::pair<int, int>>& ends)
{
    nlohmann::ordered_json listed = nlohmann::ordered_json::array();
    const std::size_t hosts = findings.round_hosts.size();
    for (const auto& [from, to] : ends) {
        if (from >= 0 && to >= 0 && static_cast<std::size_t>(from) < hosts && static_cast<std::size_t>(to) < hosts) {
            listed.push_back({{"from", findings.round_hosts[static_cast<std::size_t>(from)]},
                              {"to", findings.round_hosts[static_cast<std::size_t>(to)]}});
        }
    }
    return listed;
}

// The host pairs as the report's dump writes an array at its first level, written
// straight to text: at a thousand hosts they are a million objects, which as JSON
// values took seconds and most of a gigabyte.
void append_host_pairs(const Findings& findings, Pieces* out)
{
    // Every pair the programs or the round tried, in the names' order, each with the
    // round's directions between its hosts, the lower host's first. Past
    // kPairsOneByOneUpTo hosts, of the round's pairs only those it kept: the others all
    // worked, and "pairs_round" counts them.
    const pairs::Round& round = findings.round;
    const std::vector<HostPair> listed = host_pairs(findings, true, round.hosts <= kPairsOneByOneUpTo);
    std::string& text = out->text();  // written where it goes: at scale it is most of the report
    if (listed.empty()) {
        text += "[]";
        return;
    }
    std::vector<std::string> names;  // by the round's host index, quoted
    for (const std::string& host : findings.round_hosts) {
        names.push_back(quoted(host));
    }
    // A round host's name is quoted once, above; another's where it goes.
    const auto append_name = [&](int host, const std::string& name) {
        if (host >= 0) {
            text += names[static_cast<std::size_t>(host)];
        } else {
            append_quoted(name, &text);
        }
    };
    // At scale the pairs come in the order the directions are kept (where the names'
    // order is the hosts', as Slurm numbers them): the next kept one is looked at
    // first, and a pair's other way is the one kept opposite it, where a search for
    // each way was a third of the report's time.
    const pairs::Directions& kept = round.directions;
    auto next_kept = kept.begin();
    const auto kept_at = [&](int from, int to) {
        const pairs::Directions::Key key(from, to);
        const auto at = next_kept != kept.end() && next_kept->first == key ? next_kept : kept.find(key);
        if (at != kept.end()) {
            next_kept = std::next(at);
        }
        return at;
    };
    text += "[";
    bool first = true;
    for (const HostPair& entry : listed) {
        text += first ? "\n    {\n" : ",\n    {\n";
        first = false;
        text += "      \"hosts\": [\n        ";
        append_name(entry.first_host, entry.first);
        text += ",\n        ";
        append_name(entry.second_host, entry.second);
        text += "\n      ],\n      \"worked\": ";
        append_count(entry.worked, &text);
        text += ",\n      \"failed\": ";
        append_count(entry.failed, &text);
        const int low = std::min(entry.first_host, entry.second_host);
        const int high = std::max(entry.first_host, entry.second_host);
        int ways = 0;
        const auto there = low >= 0 ? kept_at(low, high) : kept.end();
        for (const auto& [from, to] : {std::pair<int, int>(low, high), std::pair<int, int>(high, low)}) {
            if (from < 0 || to < 0 || (ways > 0 && from == to)) {
                continue;
            }
            const auto at = from == low ? there : there != kept.end() ? kept.reverse(there) : kept.find({from, to});
            round.with_way(at, from, to, [&, from = from, to = to](const pairs::Direction& way) {
                if (way.expected == 0) {
                    return;
                }
                text += ways++ == 0 ? ",\n      \"directions\": [\n        {\n" : ",\n        {\n";
                text += "          \"from\": ";
                text += names[static_cast<std::size_t>(from)];
                text += ",\n          \"to\": ";
                text += names[static_cast<std::size_t>(to)];
                text += ",\n          \"tried\": ";
                append_count(way.worked + way.late + way.failed, &text);
                text += ",\n          \"worked\": ";
                append_count(way.worked, &text);
                text += ",\n          \"late\": ";
                append_count(way.late, &text);
                text += ",\n          \"failed\": ";
                append_count(way.failed, &text);
                text += ",\n          \"round_trip_seconds\": ";
                text += way.round_trips_ms().empty()
                            ? std::string("null")
                            : nlohmann::ordered_json(pairs::median(way.round_trips_ms()) / 1e3).dump();
                text += "\n        }";
            });
        }
        text += ways > 0 ? "\n      ]\n    }" : "\n    }";
        out->ready();
    }
    text += "\n  ]";
}

}  // namespace

std::string json_report(const Findings& findings)
{
    std::string whole;
    json_report(findings, [&whole](std::string_view piece) { whole += piece; });
    return whole;
}

void json_report(const Findings& findings, const Sink& out)
{
    nlohmann::ordered_json report;
    report["schema_version"] = 9;
    report["tool"] = {{"name", "exchanges-check"}, {"version", findings.version}, {"built_for", findings.built_for}};
    report["started"] = text::utc_time(findings.started_at, kRfc3339);
    report["ended"] = text::utc_time(static_cast<double>(std::time(nullptr)), kRfc3339);
    report["passed"] = findings.passed();
    report["outcome"] = findings.outcome();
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
    // Those that answered only when asked again (slow), and those the budget left no
    // time to confirm: told, blamed for nothing.
    for (const auto& [key, told] : {std::pair{"hosts_slow", &findings.hosts_slow},
                                    std::pair{"hosts_unconfirmed", &findings.hosts_unconfirmed}}) {
        report[key] = nlohmann::ordered_json::array();
        for (const auto& [host, why] : *told) {
            report[key].push_back({{"host", host}, {"why", why}});
        }
    }
    report["notes"] = notes(findings);
    report["launcher"] = {{"family", findings.launcher.family_name()},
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
    // them, and the round's each direction apart: written as text of their own, below.
    report["host_pairs"] = kHostPairsHere;
    // Past kPairsOneByOneUpTo hosts, of the silent hosts' directions only their hosts
    // ("silent_hosts" below): a round stopped at thousands of hosts has millions.
    const pairs::Round& round = findings.round;
    nlohmann::ordered_json never_tried = nlohmann::ordered_json::array();
    const auto untried = [&](int from, int to) {
        never_tried.push_back({{"from", findings.round_hosts[static_cast<std::size_t>(from)]},
                               {"to", findings.round_hosts[static_cast<std::size_t>(to)]}});
        return true;
    };
    if (round.hosts <= kPairsOneByOneUpTo) {
        round.each_untried(untried);
    } else {
        for (const auto& [from, to] : round.not_tried) {
            untried(from, to);
        }
    }
    report["never_tried"] = never_tried;
    nlohmann::ordered_json silent_hosts = nlohmann::ordered_json::array();
    for (int host = 0; host < round.hosts && static_cast<std::size_t>(host) < findings.round_hosts.size(); ++host) {
        if (round.usual.silent_host(host)) {
            silent_hosts.push_back(findings.round_hosts[static_cast<std::size_t>(host)]);
        }
    }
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
        {"large_messages",
         {{"tried", findings.round.large.tried()},
          {"lost", findings.round.large.lost.size()},
          {"unsettled", findings.round.large.unsettled.size()},
          {"lost_pairs", large_pairs(findings, findings.round.large.lost)},
          {"unsettled_pairs", large_pairs(findings, findings.round.large.unsettled)},
          {"median_bytes_per_second", findings.round.large.cluster_mbps > 0
                                          ? nlohmann::ordered_json(findings.round.large.cluster_mbps * 1e6)
                                          : nlohmann::ordered_json()}}},
        {"problem", findings.round_problem.empty() ? nlohmann::ordered_json()
                                                   : nlohmann::ordered_json(findings.round_problem)},
        {"faults", kRoundFaultsHere},
        {"slow", coded(findings.round.slow, findings.round.slow_codes)},
        {"busy", coded(findings.round.busy, {}, "busy_host")},
        {"silent_hosts", silent_hosts},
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
    std::string text = report.dump(2, ' ', false, kReplace) + "\n";
    report = nullptr;  // at scale the tree is as large as its text
    // The one place each key holds its stand-in, in the dump's order: a raw line end
    // never stands inside a string, so no host's name or node's words can make another.
    // What stands in goes where it stood, written straight into the report.
    const std::string pairs_key = "\n  \"host_pairs\": ";
    const std::string faults_key = "\n    \"faults\": ";
    const std::string pairs_here = pairs_key + nlohmann::ordered_json(kHostPairsHere).dump();
    const std::string faults_here = faults_key + nlohmann::ordered_json(kRoundFaultsHere).dump();
    const std::size_t pairs_at = text.find(pairs_here);
    const std::size_t faults_at =
        pairs_at == std::string::npos ? std::string::npos : text.find(faults_here, pairs_at + pairs_here.size());
    if (faults_at == std::string::npos) {
        throw std::logic_error("the JSON report lost its place for the host pairs or the round's faults");
    }
    const std::string_view dumped = text;
    Pieces pieces(out);
    pieces.text() = text.substr(0, pairs_at) + pairs_key;
    append_host_pairs(findings, &pieces);
    pieces.text() += dumped.substr(pairs_at + pairs_here.size(), faults_at - (pairs_at + pairs_here.size()));
    pieces.text() += faults_key;
    append_round_faults(findings.round, &pieces);
    pieces.text() += dumped.substr(faults_at + faults_here.size());
    pieces.flush();
}
