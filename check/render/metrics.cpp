// SPDX-License-Identifier: BSD-3-Clause
// The findings as gauges in the Prometheus text format, for the node exporter's
// textfile collector, which reads every *.prom file in its folder at each scrape.

#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "render/outputs.hpp"
#include "text.hpp"

namespace {

using narration::format;

std::string label_value(const std::string& raw)
{
    std::string out;
    for (const char c : text::printable(raw)) {
        out += c == '\\' ? "\\\\" : c == '"' ? "\\\"" : c == '\n' ? "\\n" : std::string(1, c);
    }
    return out;
}

std::string gauge(const std::string& name, const std::string& help)
{
    return "# HELP " + name + " " + help + "\n# TYPE " + name + " gauge\n";
}

}  // namespace

double last_success_from(const std::string& metrics)
{
    constexpr std::string_view kSample = "\nexchanges_check_last_success_timestamp_seconds ";
    const std::size_t at = ("\n" + metrics).find(kSample);
    if (at == std::string::npos) {
        return -1;
    }
    char* end = nullptr;
    const double seconds = std::strtod(metrics.c_str() + at + kSample.size() - 1, &end);
    return end && (*end == '\n' || *end == '\0') && seconds >= 0 && seconds < 1e11 ? seconds : -1;
}

std::string prometheus_metrics(const Findings& findings, double now, double last_success)
{
    std::string text = gauge("exchanges_check_info", "The check's version, the MPI library it was built for, and the launcher's.") +
                       format("exchanges_check_info{version=\"%s\",mpi=\"%s\",launcher=\"%s\"} 1\n",
                              label_value(findings.version).c_str(), label_value(findings.built_for).c_str(),
                              label_value(findings.launcher.family == LauncherFamily::unknown
                                              ? findings.launcher.program
                                              : std::string(findings.launcher.family_name()) + " " +
                                                    findings.launcher.version)
                                  .c_str());
    text += gauge("exchanges_check_passed", "Whether the last check passed (1) or not (0).") +
            format("exchanges_check_passed %d\n", findings.passed() ? 1 : 0);
    text += gauge("exchanges_check_exit_status", "The last check's exit status.") +
            format("exchanges_check_exit_status %d\n", findings.exit_status());
    // One of three, apart from the exit status: a full cluster or an interrupted run
    // could not judge, and is no failed cluster.
    text += gauge("exchanges_check_outcome",
                  "What the last check said of the cluster: passed, failed, or could_not_judge (1 for the one it said).");
    for (const char* outcome : {"passed", "failed", "could_not_judge"}) {
        text += format("exchanges_check_outcome{outcome=\"%s\"} %d\n", outcome,
                       std::string(outcome) == findings.outcome() ? 1 : 0);
    }
    const double succeeded = findings.passed() ? now : last_success;
    if (succeeded >= 0) {
        text += gauge("exchanges_check_last_success_timestamp_seconds",
                      "When a check last passed, in seconds since the epoch.") +
                format("exchanges_check_last_success_timestamp_seconds %.3f\n", succeeded);
    }
    text += gauge("exchanges_check_duration_seconds", "How long each job of the last check took.");
    if (findings.round_ran) {
        text += format("exchanges_check_duration_seconds{program=\"pairs\"} %.3f\n", findings.round_seconds);
    }
    // The probe below MPI, exchanges-pairs as a plain command, where it was started.
    const bool probe_ran = findings.probed && findings.probe_run.ran;
    if (probe_ran) {
        text += format("exchanges_check_duration_seconds{program=\"probe\"} %.3f\n", findings.probe_run.seconds);
    }
    for (const narration::Verdict& verdict : findings.verdicts) {
        text += format("exchanges_check_duration_seconds{program=\"%s\"} %.3f\n",
                       label_value(verdict.program).c_str(), verdict.seconds);
    }
    text += gauge("exchanges_check_program_passed", "Whether each program of the last check passed (1) or not (0).");
    if (findings.round_ran) {
        text += format("exchanges_check_program_passed{program=\"pairs\"} %d\n", findings.round_passed() ? 1 : 0);
    }
    if (probe_ran) {
        text += format("exchanges_check_program_passed{program=\"probe\"} %d\n", findings.probe.all_worked ? 1 : 0);
    }
    for (const narration::Verdict& verdict : findings.verdicts) {
        text += format("exchanges_check_program_passed{program=\"%s\"} %d\n", label_value(verdict.program).c_str(),
                       verdict.passed ? 1 : 0);
    }
    if (findings.round_ran && findings.round.median_ms > 0) {
        text += gauge("exchanges_check_round_trip_median_seconds",
                      "The median round trip between hosts in the last check's pairs round.") +
                format("exchanges_check_round_trip_median_seconds %.6f\n", findings.round.median_ms / 1e3);
    }
    // Every host the run placed a rank on, blamed or not, so that an alert can name it
    // and a host cleared by the next run reads 0.
    std::set<std::string> blamed;
    for (const auto& [host, why] : blamed_hosts(findings)) {
        blamed.insert(host);
    }
    std::set<std::string> slow;
    for (const int host : findings.round.slow_hosts) {
        if (host >= 0 && static_cast<std::size_t>(host) < findings.round_hosts.size()) {
            slow.insert(findings.round_hosts[static_cast<std::size_t>(host)]);
        }
    }
    // The hosts placed, and every blamed host besides, placed or not (one that never
    // ran a rank is often the one to blame).
    std::vector<std::string> hosts = hosts_in_order(findings);
    const std::set<std::string> placed(hosts.begin(), hosts.end());
    for (const auto& [host, why] : blamed_hosts(findings)) {
        if (!placed.count(host)) {
            hosts.push_back(host);
        }
    }
    text += gauge("exchanges_check_host_blamed", "Whether the last check blamed the host (1) or not (0).");
    for (const std::string& host : hosts) {
        text += format("exchanges_check_host_blamed{host=\"%s\"} %d\n", label_value(host).c_str(),
                       blamed.count(host) ? 1 : 0);
    }
    text += gauge("exchanges_check_host_slow", "Whether the last check's pairs round found the host slow (1) or not (0).");
    for (const std::string& host : hosts) {
        text += format("exchanges_check_host_slow{host=\"%s\"} %d\n", label_value(host).c_str(),
                       slow.count(host) ? 1 : 0);
    }
    // Each host's median rate of the large messages that came to it, where any did: a
    // link at a fraction of its speed, graphed over checks.
    if (!findings.round.large.median_mbps.empty()) {
        text += gauge("exchanges_check_host_large_message_bytes_per_second",
                      "The median rate of the large messages that came to the host in the last check's pairs round.");
        for (const auto& [host, mbps] : findings.round.large.median_mbps) {
            if (host >= 0 && static_cast<std::size_t>(host) < findings.round_hosts.size() && mbps > 0) {
                text += format("exchanges_check_host_large_message_bytes_per_second{host=\"%s\"} %.0f\n",
                               label_value(findings.round_hosts[static_cast<std::size_t>(host)]).c_str(), mbps * 1e6);
            }
        }
    }
    // Only pairs something was tried between: a pair never tried did not work. Past
    // kPairsOneByOneUpTo hosts, only the pairs that failed.
    text += gauge("exchanges_check_host_pair_failed",
                  "Whether exchanges between two hosts (host_a and host_b the same: within one) failed in the last check.");
    const bool failed_only = findings.round.hosts > kPairsOneByOneUpTo;
    std::set<std::pair<std::string, std::string>> told_pairs;
    for (const HostPair& pair : host_pairs(findings, true, !failed_only)) {
        // A link that comes and goes failed, though every message may have crossed in the end;
        // and one that carried the pings but not a large message.
        const pairs::Round& round = findings.round;
        const bool failed = pair.failed > 0 || round.comes_and_goes(pair.first_host, pair.second_host) ||
                            round.large.lost.count({pair.first_host, pair.second_host}) ||
                            round.large.lost.count({pair.second_host, pair.first_host});
        if (pair.worked + pair.failed > 0 && (failed || !failed_only)) {
            text += format("exchanges_check_host_pair_failed{host_a=\"%s\",host_b=\"%s\"} %d\n",
                           label_value(pair.first).c_str(), label_value(pair.second).c_str(), failed ? 1 : 0);
            told_pairs.emplace(pair.first, pair.second);
        }
    }
    // What the probe below MPI found failing, where the round said nothing of the pair.
    for (const auto& [pair, why] : findings.probe.failed_pairs) {
        const auto [low, high] = pair;
        if (low < 0 || static_cast<std::size_t>(high) >= findings.round_hosts.size()) {
            continue;
        }
        const std::string& a = findings.round_hosts[static_cast<std::size_t>(low)];
        const std::string& b = findings.round_hosts[static_cast<std::size_t>(high)];
        if (told_pairs.emplace(a, b).second && !told_pairs.count({b, a})) {
            text += format("exchanges_check_host_pair_failed{host_a=\"%s\",host_b=\"%s\"} 1\n",
                           label_value(a).c_str(), label_value(b).c_str());
        }
    }
    // Only counters that moved: evidence beside the verdicts. A metric each, since
    // segments sent, segments retransmitted and frames dropped are no one quantity.
    std::map<std::string, std::string> by_counter;
    for (const CounterChange& change : findings.counter_changes) {
        std::string name;
        for (const char c : change.counter) {
            name += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
        }
        std::string& samples = by_counter["exchanges_check_host_" + name + "_change"];
        samples += format("exchanges_check_host_%s_change{host=\"%s\",interface=\"%s\"} %lld\n", name.c_str(),
                          label_value(change.host).c_str(), label_value(change.interface).c_str(), change.change);
    }
    for (const auto& [metric, samples] : by_counter) {
        text += gauge(metric, "How much this counter of a host's moved during the last check (interface \"tcp\": "
                              "TCP's).") +
                samples;
    }
    text += gauge("exchanges_check_last_run_timestamp_seconds", "When the last check ended, in seconds since the epoch.") +
            format("exchanges_check_last_run_timestamp_seconds %.3f\n", now);
    return text;
}

bool write_atomically(const std::string& path, const std::string& text, std::string* why)
{
    return write_atomically(path, [&text](const Sink& out) { out(text); }, why);
}

bool write_atomically(const std::string& path, const std::function<void(const Sink&)>& write, std::string* why)
{
    // Beside it, so that the rename stays within one file system; and not ending in
    // .prom, so that no collector reads it half written.
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        *why = "cannot write beside " + path + ": " + std::strerror(errno);
        return false;
    }
    // The first call that failed, with its own errno.
    int error = 0;
    const auto failed = [&error](bool ok) {
        if (!ok && error == 0) {
            error = errno != 0 ? errno : EIO;
        }
        return !ok;
    };
    bool written = !failed(fchmod(fd, 0644) == 0);
    // Each piece as it comes; after the first failure the rest only goes by.
    const Sink out = [&](std::string_view piece) {
        const char* at = piece.data();
        std::size_t left = piece.size();
        while (written && left > 0) {
            const ssize_t wrote = ::write(fd, at, left);
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            written = !failed(wrote > 0);
            at += written ? wrote : 0;
            left -= written ? static_cast<std::size_t>(wrote) : 0;
        }
    };
    std::exception_ptr thrown;
    try {
        write(out);
    } catch (...) {
        thrown = std::current_exception();
        written = written && !failed(ftruncate(fd, 0) == 0);
    }
    written = written && !failed(fsync(fd) == 0);
    written = !failed(close(fd) == 0) && written;
    written = written && !failed(rename(temporary.c_str(), path.c_str()) == 0);
    if (!written) {
        *why = "cannot write " + path + ": " + std::strerror(error);
        unlink(temporary.c_str());
    }
    if (thrown) {
        std::rethrow_exception(thrown);
    }
    return written;
}
