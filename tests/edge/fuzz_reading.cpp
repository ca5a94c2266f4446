// SPDX-License-Identifier: BSD-3-Clause
// A fuzz target over the check's whole reading of a job: any bytes, split as a launcher's
// output would be (its first byte picks the launcher's tags, the program and how many
// ranks it was asked for), then placed, judged and rendered in every output the check
// writes. Nothing may crash, throw, read out of bounds or invoke undefined behaviour,
// and the JSON must parse again. Built for libFuzzer with clang (script/fuzz), and with
// a replay main for the suite, which runs it over the corpus.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "findings/findings.hpp"
#include "judge/narration.hpp"
#include "judge/pairs.hpp"
#include "read/launcher.hpp"
#include "read/output.hpp"
#include "read/placement.hpp"
#include "read/crash.hpp"
#include "render/outputs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    constexpr TagStyle kStyles[] = {TagStyle::open_mpi, TagStyle::open_mpi5, TagStyle::mpich, TagStyle::slurm,
                                    TagStyle::by_content, TagStyle::none};
    const TagStyle style = kStyles[(data[0] & 7) % 6];
    const int program = (data[0] >> 3) & 3;  // the pairs round, or one of the three
    const int ranks_asked = 1 + (data[0] >> 5);
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    // Stdout first, and what follows a NUL on stderr.
    const std::size_t split = bytes.find('\0');

    Job job;
    job.keep_at_most = std::size_t{1} << 20;
    {
        Splitter out(style, false, &job);
        Splitter err(style, true, &job);
        out.feed(bytes.substr(0, split));
        if (split != std::string_view::npos) {
            err.feed(bytes.substr(split + 1));
        }
        out.end();
        err.end();
    }
    job.status = static_cast<int>(size % 3);
    job.started = true;

    Findings findings;
    findings.launcher.family = LauncherFamily::open_mpi;
    findings.launcher.tags = style;
    std::string unnamed;
    killed_ranks(job, &unnamed);
    hosts_not_launched(job);
    refusal(job);
    first_words(job);
    if (program == 0) {
        const pairs::Placement placement = pairs::place(job);
        const int nodes = placement.world > 0 ? placement.world : ranks_asked;
        job.keep_ranks_below(nodes);
        if (placement.complete(nodes) && nodes <= 64) {
            findings.ranks = nodes;
            findings.hosts = placement.label;
            findings.round_hosts = placement.hosts;
            findings.round = pairs::read_round(job, placement, 1 + static_cast<int>(size % 2));
            findings.round_ran = true;
        }
    } else {
        pairs::Placement where;
        place_nodes(job, ranks_asked, &findings, &where);
        job.keep_ranks_below(ranks_asked);
        findings.ranks = ranks_asked;
        const int nodes = ranks_asked;
        findings.verdicts.push_back(program == 1   ? narration::judge_ring(job, nodes)
                                    : program == 2 ? narration::judge_broadcast_sum(job, nodes, 1000)
                                                   : narration::judge_master_workers(job, nodes, 1000));
    }
    findings.not_launched = hosts_not_launched(job);
    findings.slurm_jobs = slurm_job_ids(job);
    ranks_first_words(job);
    pmi_advice(job, first_words(job));
    for (const auto& [rank, lines] : job.err) {
        read_crash(lines);
    }
    // The drains as a site would run them, every host Slurm's and idle: whatever the
    // bytes claim, only plain names of the job's own hosts.
    SlurmView slurm;
    slurm.asked = true;
    std::set<std::string> own;
    for (const std::string& host : hosts_in_order(findings)) {
        slurm.nodes.push_back({host, host, "idle", ""});
        own.insert(host);
    }
    findings.drain_plan = plan_drains(findings, own, slurm);
    for (const Drain& drain : findings.drain_plan.drains) {
        if (!plain_node_name(drain.host) || !own.count(drain.host)) {
            __builtin_trap();
        }
    }

    text_report(findings);
    const std::string json = json_report(findings);
    const nlohmann::json parsed = nlohmann::json::parse(json);  // throws, and so fails, if it is not JSON
    if (!parsed.is_object()) {
        __builtin_trap();
    }
    junit_report(findings);
    prometheus_metrics(findings, 0);
    host_pair_map(findings);
    drains(findings);
    return 0;
}
