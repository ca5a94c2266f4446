// SPDX-License-Identifier: BSD-3-Clause
#include "run/probe.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "proof.hpp"
#include "run/job.hpp"
#include "tcp_link.hpp"
#include "text.hpp"

namespace {

// The longest line a probe sends (its large message to the check is 16 KiB).
constexpr std::size_t kLongestLine = 20000;
constexpr std::size_t kPadBytes = 16384;
constexpr std::size_t kMostFailures = 10000;
constexpr std::size_t kMostCheckAddresses = 8;
constexpr std::size_t kMostAddresses = 4;  // of a host's
// Past this many hosts, each host tries the next this many, in the hosts' order, so
// that every host is tried by as many as it tries, and the check's lists stay linear.
constexpr int kMostPeers = 256;
// The share of the time by when every host has told what it tried.
constexpr double kTellShare = 0.9;

// One probe's connection to the check.
struct Caller : tcp::Link {
    int host = -1;
    std::string key, port;
    std::size_t next_peer = 0;  // of its list, still to be written
    bool listed = false;        // its list written to the end
};


// The hosts a host is given to try: every other, or past kMostPeers the next ones.
std::vector<int> peers_of(int host, const std::vector<int>& reached)
{
    std::vector<int> peers;
    const std::size_t at = static_cast<std::size_t>(std::find(reached.begin(), reached.end(), host) - reached.begin());
    const std::size_t count = std::min<std::size_t>(reached.size() - 1, kMostPeers);
    for (std::size_t step = 1; step <= count; ++step) {
        peers.push_back(reached[(at + step) % reached.size()]);
    }
    return peers;
}

struct Coordinator {
    int listener = -1;
    std::string token;
    HelloGate* gate = nullptr;
    const std::map<std::string, int>* host_of_key = nullptr;
    int hosts = 0;
    double hello_by = 0, tell_by = 0;
    const std::atomic<bool>* job_over = nullptr;
    ProbeRun* run = nullptr;
    std::list<Caller> callers;
    std::vector<Caller*> of_host;
    std::vector<int> reached;                  // hosts in the order they reached the check
    std::vector<std::vector<int>> peers;       // by host: those it was given
    bool went = false;
    int finished = 0;

    void take(Caller* caller, const std::string& line);
    void list_more(Caller* caller);
    void serve();
};

void Coordinator::take(Caller* caller, const std::string& line)
{
    const std::vector<std::string> words = tcp::split(line, ' ');
    if (caller->host < 0) {
        // "hello PROOF KEY PORT NAME ADDRESS...", or no probe of this run's.
        const int host = went ? -1 : gate->admit(words);
        if (host < 0) {
            caller->out += "end\n";  // another rank of a host already heard, or a stray
            caller->closed = true;
            return;
        }
        caller->host = host;
        caller->key = words[2];
        caller->port = words[3];
        of_host[static_cast<std::size_t>(caller->host)] = caller;
        HostProbe& probe = run->hosts[static_cast<std::size_t>(caller->host)];
        probe.hello = true;
        for (std::size_t i = 5; i < words.size() && probe.addresses.size() < kMostAddresses; ++i) {
            probe.addresses.push_back(text::printable(words[i]));
        }
        reached.push_back(caller->host);
        return;
    }
    HostProbe& probe = run->hosts[static_cast<std::size_t>(caller->host)];
    const auto number = [&](std::size_t at) { return at < words.size() ? std::atof(words[at].c_str()) : 0.0; };
    if (words.empty()) {
        return;
    } else if (words[0] == "pad") {
        probe.pad = true;
    } else if (words[0] == "failed" && words.size() == 5 && !probe.done) {
        const auto to = host_of_key->find(words[1]);
        if (to == host_of_key->end()) {
            return;
        }
        if (run->failures.size() >= kMostFailures) {
            ++run->failures_untold;
            return;
        }
        run->failures.push_back({caller->host, to->second, text::printable(words[2]), text::printable(words[3]),
                                 text::printable(words[4])});
    } else if (words[0] == "summary" && words.size() == 9) {
        probe.tried = static_cast<int>(number(2));
        probe.worked = static_cast<int>(number(4));
        probe.median_us = number(6);
        probe.max_us = number(8);
    } else if ((words[0] == "done" || words[0] == "nogo") && !probe.done && !probe.nogo) {
        (words[0] == "done" ? probe.done : probe.nogo) = true;
        ++finished;
    }
}

// More of a caller's list of hosts to try, a piece at a time, then the large message
// and "go".
void Coordinator::list_more(Caller* caller)
{
    const std::vector<int>& its = peers[static_cast<std::size_t>(caller->host)];
    while (caller->out.size() < 65536 && caller->next_peer < its.size()) {
        const int peer = its[caller->next_peer++];
        const Caller* other = of_host[static_cast<std::size_t>(peer)];
        std::string line = "peer " + other->key + " " + other->port;
        for (const std::string& address : run->hosts[static_cast<std::size_t>(peer)].addresses) {
            line += " " + address;
        }
        caller->out += line + "\n";
    }
    if (caller->next_peer == its.size() && !caller->listed) {
        caller->out += "pad " + std::string(kPadBytes, 'x') + "\ngo\n";
        caller->listed = true;
    }
}

void Coordinator::serve()
{
    of_host.assign(static_cast<std::size_t>(hosts), nullptr);
    peers.assign(static_cast<std::size_t>(hosts), {});
    const std::size_t most_callers = static_cast<std::size_t>(hosts) * 2 + 16;
    for (;;) {
        const double at = tcp::now();
        const int heard = static_cast<int>(reached.size());
        if (!went && heard > 0 && (heard == hosts || at > hello_by || job_over->load())) {
            went = true;
            for (const int host : reached) {
                peers[static_cast<std::size_t>(host)] = peers_of(host, reached);
            }
        }
        if ((went && finished == heard) || at > tell_by || (job_over->load() && (went || heard == 0))) {
            break;
        }
        std::vector<pollfd> waits = {{listener, POLLIN, 0}};
        for (const Caller& caller : callers) {
            // A closed one is kept for its "end", not polled: it would be readable for good.
            waits.push_back({caller.closed ? -1 : caller.fd,
                             static_cast<short>(POLLIN | (caller.out.empty() ? 0 : POLLOUT)), 0});
        }
        if (poll(waits.data(), waits.size(), 50) < 0 && errno != EINTR) {
            break;
        }
        for (;;) {
            const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                break;
            }
            if (callers.size() >= most_callers) {
                close(fd);
                continue;
            }
            callers.emplace_back();
            callers.back().fd = fd;
        }
        for (Caller& caller : callers) {
            if (caller.closed) {
                continue;
            }
            if (went && caller.host >= 0) {
                list_more(&caller);
            }
            if (!tcp::write_some(&caller) || !tcp::read_some(&caller, 2 * kLongestLine)) {
                caller.closed = true;
                continue;
            }
            std::string line;
            while (!caller.closed && tcp::take_line(&caller, &line)) {
                take(&caller, line);
            }
            if (caller.in.size() > kLongestLine) {
                caller.closed = true;
            }
        }
        for (auto caller = callers.begin(); caller != callers.end();) {
            // A host's connection is kept to the end, for its "end"; a stray's goes.
            if (caller->closed && caller->host < 0) {
                tcp::write_some(&*caller);
                close(caller->fd);
                caller = callers.erase(caller);
            } else {
                ++caller;
            }
        }
    }
    for (Caller& caller : callers) {
        caller.out = "end\n";
        tcp::write_some(&caller);
        close(caller.fd);
    }
    for (const int host : reached) {
        run->told_peers[static_cast<std::size_t>(host)] = peers[static_cast<std::size_t>(host)];
    }
}

}  // namespace

bool hello_of_this_run(const std::vector<std::string>& words, const std::string& token)
{
    if (words.size() < 5 || words[0] != "hello") {
        return false;
    }
    return probe_proof::proves(token, "hello " + words[2] + " " + words[3] + " " + words[4], words[1]);
}

int HelloGate::admit(const std::vector<std::string>& words)
{
    if (!hello_of_this_run(words, token_)) {
        return -1;
    }
    const auto host = host_of_key_.find(words[2]);
    return host != host_of_key_.end() && heard_.insert(host->second).second ? host->second : -1;
}

ProbeRun probe_hosts(const Launcher& launcher, const std::vector<std::string>& prefix,
                     const std::vector<std::string>& program, const std::map<std::string, int>& host_of_key,
                     int hosts, double within)
{
    ProbeRun run;
    run.hosts.assign(static_cast<std::size_t>(std::max(hosts, 0)), {});
    run.told_peers.assign(run.hosts.size(), {});
    run.interfaces = launch_interfaces(prefix);
    int port = 0;
    const int listener = tcp::listen_anywhere(&port);
    if (listener < 0) {
        run.why_not = "the check could not listen for the hosts' probes";
        return run;
    }
    run.check_at = tcp::own_addresses(nullptr, kMostCheckAddresses);
    if (run.check_at.empty()) {
        run.check_at.push_back("127.0.0.1");
    }
    std::string via;
    for (const std::string& address : run.check_at) {
        const bool six = address.find(':') != std::string::npos;
        via += (via.empty() ? "" : ",") + (six ? "[" + address + "]" : address) + ":" + std::to_string(port);
    }
    Coordinator coordinator;
    coordinator.listener = listener;
    coordinator.token = probe_proof::new_token();
    if (coordinator.token.empty()) {
        close(listener);
        run.why_not = "the kernel gave no random bytes for the probes' token";
        return run;
    }
    coordinator.host_of_key = &host_of_key;
    HelloGate gate(coordinator.token, host_of_key);
    coordinator.gate = &gate;
    coordinator.hosts = hosts;
    const double started = tcp::now();
    // The probes end on the check's word, or a little after it would have come.
    const double probes_within = within - 0.5;
    coordinator.hello_by = started + probes_within * tcp::kHelloShare;
    coordinator.tell_by = started + probes_within * kTellShare;
    std::atomic<bool> job_over{false};
    coordinator.job_over = &job_over;
    coordinator.run = &run;
    // The token goes in the launcher's environment, which only this user reads, never
    // on a command line: Open MPI passes it on when told to, Hydra and srun pass the
    // whole environment.
    std::vector<std::string> command;
    if (launcher.family == LauncherFamily::open_mpi) {
        command = {"-x", probe_proof::kTokenVariable};
    }
    command.insert(command.end(), program.begin(), program.end());
    for (const std::string& word :
         {std::string("--probe"), via, std::string("--within"), text::format("%.1f", probes_within)}) {
        command.push_back(word);
    }
    if (!run.interfaces.empty()) {
        command.push_back("--interfaces");
        command.push_back(run.interfaces);
    }
    run.ran = true;
    std::thread serving([&coordinator] { coordinator.serve(); });
    setenv(probe_proof::kTokenVariable, coordinator.token.c_str(), 1);
    const Job job = run_job(launch_line(launcher, prefix, command), launcher.tags, within);
    unsetenv(probe_proof::kTokenVariable);
    job_over = true;
    serving.join();
    close(listener);
    run.seconds = tcp::now() - started;
    if (job.status != 0 || !job.started) {
        run.job_said = text::printable(first_words(job));
        if (!job.started) {
            run.job_said = text::printable(job.start_error);
        }
    }
    return run;
}
