// SPDX-License-Identifier: BSD-3-Clause
// judging [NODES...] [--round NODES/HOSTS...] [--detail NODES/HOSTS...] [--failing NODES/HOSTS...]
//         [--stopped NODES/HOSTS...]
//
// The check's own work alone, with no launcher and no MPI: the tagged output of a
// healthy run of N nodes, each on a host of its own, as Open MPI would print it, split
// by rank, placed, judged program by program and reported as text and as JSON. The
// pairs round is measured on its own, N nodes on H hosts (--round 65536/16), read and
// reported: as it prints by default, a few lines a node, and with --pairs-detail
// (--detail 4096/64), two lines a node for every step it pings or is pinged in; and
// with a hundredth of the pairs of hosts cut (--failing 16384/16384), each told by both
// ends, a node's failed pings together as the round tells them; and stopped before any
// node summed it up (--stopped 16384/16384), each node having said only where it runs.
// Prints one line of CPU seconds per step and size, for script/bench:
//   programs NODES split S place S judge S text S json S
//   round NODES HOSTS LINES split S place S judge S text S json S map S map_bytes B junit S junit_bytes B
//   detail NODES HOSTS LINES split S place S judge S text S json S map S map_bytes B junit S junit_bytes B
//   failing NODES HOSTS LINES split S place S judge S text S json S map S map_bytes B junit S junit_bytes B
//   stopped NODES HOSTS LINES split S place S judge S text S json S map S map_bytes B junit S junit_bytes B

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "run/job.hpp"
#include "round_plan.hpp"
#include "judge/narration.hpp"
#include "read/placement.hpp"
#include "findings/findings.hpp"
#include "heap.hpp"
#include "render/outputs.hpp"

namespace {

using namespace narration;

constexpr int kBound = 1000;

std::string tagged(int rank, const std::string& line)
{
    return "[1," + std::to_string(rank) + "]<stdout>:" + line + "\n";
}

// What each job prints, every node's lines in turn: the order across nodes is the
// launcher's, and the check keeps none of it.
std::string placement_output(int nodes)
{
    std::string text;
    for (int rank = 0; rank < nodes; ++rank) {
        text += tagged(rank, format("host host%d %016x of %d", rank, rank, nodes));
    }
    return text;
}

std::string ring_output(int nodes)
{
    std::string text;
    for (int rank = 0; rank < nodes; ++rank) {
        text += tagged(rank, greeting(rank, (rank + 1) % nodes));
        text += tagged(rank, acknowledgement((rank - 1 + nodes) % nodes, rank));
    }
    return text;
}

// Every draw 1, so that the sum is the number of nodes.
std::string broadcast_output(int nodes)
{
    std::string text = tagged(0, "") + tagged(0, entered(kBound)) + tagged(0, master_draw(kBound, 1));
    for (int rank = 1; rank < nodes; ++rank) {
        text += tagged(rank, worker_number(rank, kBound, 0));
        text += tagged(rank, worker_number(rank, kBound, 1));
        text += tagged(rank, worker_draw(rank, kBound, 1));
    }
    return text + tagged(0, sum(nodes, nodes));
}

std::string fan_out_output(int nodes)
{
    std::string text;
    for (int rank = 1; rank < nodes; ++rank) {
        text += tagged(0, announcement(rank % kBound, kBound, rank));
        text += tagged(rank, receipt(rank, rank % kBound));
    }
    return text;
}

// Whether the pair of two hosts is one of the hundredth of them that `failing` cuts:
// spread over the pairs by a hash, the same every run.
bool cut_pair(int a, int b)
{
    const auto [low, high] = std::minmax(a, b);
    std::uint64_t mixed = static_cast<std::uint64_t>(low) * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint64_t>(high);
    mixed ^= mixed >> 31;
    mixed *= 0xBF58476D1CE4E5B9ULL;
    mixed ^= mixed >> 29;
    return low != high && mixed % 100 == 0;
}

// A node's failed pings told together, at most this many a line (as the round does),
// and the steps' time cut in this many slices, each told as it ends: a default
// budget's round takes about 10 s for its steps, and tells what failed every 0.5 s.
constexpr int kMostInLine = 64;
constexpr int kSlices = 20;

// The large messages each host's first node took.
constexpr int kLargeAsked = 1000;

// The round as the benchmark makes it up.
enum class Made { healthy, detail, failing, stopped };

// A pairs round of `nodes` nodes, an even share on each of `hosts` hosts, every ping
// answered in 250 us; in detail, each ping told. Failing, a hundredth of the pairs of
// hosts cut: no ping crosses between them, and both ends tell it. Stopped, every node
// has said where it runs, and nothing more.
std::string round_output(int nodes, int hosts, Made made, long* lines)
{
    const bool detail = made == Made::detail, failing = made == Made::failing;
    std::vector<std::uint64_t> keys;
    for (int rank = 0; rank < nodes; ++rank) {
        keys.push_back(static_cast<std::uint64_t>(rank * static_cast<long>(hosts) / nodes));
    }
    const RoundPlan plan(keys);
    std::vector<std::string> said(static_cast<std::size_t>(nodes));
    const auto say = [&](int rank, const std::string& line) {
        said[static_cast<std::size_t>(rank)] += tagged(rank, "Node " + std::to_string(rank) + ": " + line);
        ++*lines;
    };
    for (int rank = 0; rank < nodes; ++rank) {
        say(rank, format("host h%llu %016llx", static_cast<unsigned long long>(keys[static_cast<std::size_t>(rank)]),
                         static_cast<unsigned long long>(keys[static_cast<std::size_t>(rank)])));
        say(rank, format("hosts %d", plan.hosts()));
    }
    long failed = 0;
    // A node's failed pings, told together as the round tells them: those not
    // answered as they fall due, a line for each slice of the steps' time at most; those
    // not heard at the end; at most kMostInLine a line either way.
    struct Told {
        std::string steps, peers;
        int count = 0, slice = 0;
    };
    std::vector<Told> unanswered(static_cast<std::size_t>(nodes)), not_heard(static_cast<std::size_t>(nodes));
    const auto tell = [&](int rank, Told* told, const char* what) {
        if (told->count > 0) {
            say(rank, format("try 0 step%s %s: node%s %s %s", told->count > 1 ? "s" : "", told->steps.c_str(),
                             told->count > 1 ? "s" : "", told->peers.c_str(), what));
        }
        *told = Told();
    };
    const auto add = [&](int rank, Told* told, int step, int peer, int slice, const char* what) {
        if (told->count == kMostInLine || (told->count > 0 && told->slice != slice)) {
            tell(rank, told, what);
        }
        told->steps += (told->count ? "," : "") + std::to_string(step);
        told->peers += (told->count ? "," : "") + std::to_string(peer);
        told->slice = slice;
        ++told->count;
    };
    const char* kUnanswered = "did not answer within 1000 ms";
    const char* kNotHeard = "were not heard by the end of the round";
    for (int step = 0; step < plan.steps() && (detail || failing); ++step) {
        const int slice = static_cast<int>(static_cast<long>(step) * kSlices / plan.steps());
        for (int rank = 0; rank < nodes; ++rank) {
            const int peer = plan.peers(rank, step).ping;
            if (peer >= 0 && failing && cut_pair(plan.host_of(rank), plan.host_of(peer))) {
                add(rank, &unanswered[static_cast<std::size_t>(rank)], step, peer, slice, kUnanswered);
                add(peer, &not_heard[static_cast<std::size_t>(peer)], step, rank, 0, kNotHeard);
                ++failed;
            } else if (peer >= 0 && detail) {
                say(rank, format("try 0 step %d: node %d answered in 250 us", step, peer));
                say(peer, format("try 0 step %d: node %d was heard", step, rank));
            }
        }
    }
    for (int rank = 0; rank < nodes; ++rank) {
        tell(rank, &unanswered[static_cast<std::size_t>(rank)], kUnanswered);
        Told& last = not_heard[static_cast<std::size_t>(rank)];
        tell(rank, &last, last.count > 1 ? kNotHeard : "was not heard by the end of the round");
    }
    std::string text;
    for (int rank = 0; rank < nodes && made == Made::stopped; ++rank) {
        text += said[static_cast<std::size_t>(rank)];
    }
    // Each host's first node takes a large message from each host in turn, until the
    // round's time for them runs out: in 2 s of 1 MiB at 500 MB/s, about a thousand.
    const int asked = std::min(plan.hosts() - 1, kLargeAsked);
    std::string large;
    if (asked > 0) {
        large = format("; large: received %d/%d min 409.6 median 541.2 max 602.4 MB/s", asked, asked);
        if (asked < plan.hosts() - 1) {
            large += format("; large: stopped at step %d of %d: the round's time for them ran out", asked + 1,
                            plan.hosts() - 1);
        }
    }
    for (int rank = 0; rank < nodes && made != Made::stopped; ++rank) {
        const bool first = plan.members(plan.host_of(rank)).front() == rank;
        say(rank, format("summary: answered %d/%d heard %d/%d min 250 median 250 p99 250 max 250 pause 150 us%s",
                         plan.steps(), plan.steps(), plan.steps(), plan.steps(), first ? large.c_str() : ""));
        say(rank, failed > 0 ? format("done; %ld exchanges failed: ending the job", failed) : std::string("done"));
        text += said[static_cast<std::size_t>(rank)];
    }
    return text;
}

double cpu_seconds(const std::function<void()>& work)
{
    const std::clock_t started = std::clock();
    work();
    return static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC;
}

Job split(const std::string& text)
{
    Job job;
    job.status = 0;
    job.started = true;
    split_tagged(text, false, TagStyle::open_mpi, &job);
    return job;
}

Findings open_mpi_findings()
{
    Findings findings;
    findings.launcher.family = LauncherFamily::open_mpi;
    findings.launcher.version = "4.1.4";
    findings.launcher.program = "mpiexec";
    return findings;
}

// The three programs' jobs, N nodes on N hosts; false when a verdict failed.
bool programs(int nodes)
{
    const std::vector<std::string> outputs = {placement_output(nodes), ring_output(nodes),
                                              broadcast_output(nodes), fan_out_output(nodes)};
    std::vector<Job> jobs;
    const double split_s = cpu_seconds([&] {
        for (const std::string& output : outputs) {
            jobs.push_back(split(output));
        }
    });
    Findings findings = open_mpi_findings();
    bool placed = false;
    pairs::Placement where;
    const double place_s = cpu_seconds([&] { placed = place_nodes(jobs[0], nodes, &findings, &where); });
    const double judge_s = cpu_seconds([&] {
        findings.verdicts.push_back(judge_ring(jobs[1], nodes));
        findings.verdicts.push_back(judge_broadcast_sum(jobs[2], nodes, kBound));
        findings.verdicts.push_back(judge_master_workers(jobs[3], nodes, kBound));
    });
    std::string text, json;
    const double text_s = cpu_seconds([&] { text = text_report(findings); });
    const double json_s = cpu_seconds([&] { json = json_report(findings); });
    for (const Verdict& verdict : findings.verdicts) {
        if (!placed || !verdict.passed) {
            std::fprintf(stderr, "judging: %s of %d nodes did not pass: %s\n", verdict.program.c_str(),
                         nodes, describe(verdict).c_str());
            return false;
        }
    }
    std::printf("programs %d split %.3f place %.3f judge %.3f text %.3f json %.3f\n", nodes,
                split_s, place_s, judge_s, text_s, json_s);
    return true;
}

// The pairs round's job, N nodes on H hosts; false when it did not pass, or failing or
// stopped when it did.
bool round(int nodes, int hosts, Made made)
{
    long lines = 0;
    std::string output = round_output(nodes, hosts, made, &lines);
    const bool failing = made == Made::failing || made == Made::stopped;
    Job job;
    const double split_s = cpu_seconds([&] { job = split(output); });
    std::string().swap(output);  // the check keeps the lines, not the launcher's output
    Findings findings = open_mpi_findings();
    pairs::Placement placement;
    const double place_s = cpu_seconds([&] { placement = pairs::place(job); });
    const double judge_s = cpu_seconds([&] { findings.round = pairs::read_round(job, placement, 1); });
    findings.round_ran = true;
    findings.hosts = placement.label;
    findings.ranks = nodes;
    findings.round_hosts = placement.hosts;
    // Each report made and let go in turn, as the check writes them, the JSON and the
    // JUnit reports piece by piece as the check hands them to their file: only the size kept.
    std::size_t map_bytes = 0, json_bytes = 0, junit_bytes = 0;
    const double text_s = cpu_seconds([&] { text_report(findings); });
    const double json_s =
        cpu_seconds([&] { json_report(findings, [&](std::string_view piece) { json_bytes += piece.size(); }); });
    const double map_s = cpu_seconds([&] { map_bytes = host_pair_map(findings).size(); });
    const double junit_s =
        cpu_seconds([&] { junit_report(findings, [&](std::string_view piece) { junit_bytes += piece.size(); }); });
    if (!placement.complete(nodes) || findings.round_passed() == failing) {
        std::fprintf(stderr, "judging: the round of %d nodes on %d hosts %s\n", nodes, hosts,
                     !placement.complete(nodes) ? "was not placed: its output was not all kept"
                     : failing                  ? "passed, with pairs cut or the round stopped"
                                                : "did not pass");
        return false;
    }
    std::printf("%s %d %d %ld split %.3f place %.3f judge %.3f text %.3f json %.3f json_bytes %zu map %.3f "
                "map_bytes %zu junit %.3f junit_bytes %zu\n",
                made == Made::failing   ? "failing"
                : made == Made::stopped ? "stopped"
                : made == Made::detail  ? "detail"
                                        : "round",
                nodes, hosts, lines, split_s, place_s, judge_s, text_s, json_s, json_bytes, map_s,
                map_bytes, junit_s, junit_bytes);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    heap::keep_freed_memory();  // as the check's own
    bool rounds = false;
    Made made = Made::healthy;
    bool all_passed = true;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--round" || word == "--detail" || word == "--failing" || word == "--stopped") {
            rounds = true;
            made = word == "--detail"    ? Made::detail
                   : word == "--failing" ? Made::failing
                   : word == "--stopped" ? Made::stopped
                                         : Made::healthy;
            continue;
        }
        // A size is a count of nodes, and of hosts after a slash for the round: anything
        // else (say --help) would make up a run of no nodes, on no host.
        char* end = nullptr;
        const long nodes = std::strtol(word.c_str(), &end, 10);
        long hosts = 0;
        if (rounds && *end == '/') {
            hosts = std::strtol(end + 1, &end, 10);
        }
        if (*end != '\0' || nodes < 1 || nodes > (1L << 20) || (rounds && (hosts < 1 || hosts > nodes))) {
            std::fprintf(stderr,
                         "usage: judging [NODES...] [--round|--detail|--failing|--stopped NODES/HOSTS...]\n"
                         "judging: '%s' is not a size of a run here\n",
                         word.c_str());
            return 2;
        }
        all_passed = (rounds ? round(static_cast<int>(nodes), static_cast<int>(hosts), made)
                             : programs(static_cast<int>(nodes))) &&
                     all_passed;
    }
    return all_passed ? 0 : 1;
}
