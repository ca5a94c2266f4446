// SPDX-License-Identifier: BSD-3-Clause
#include "probe.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "proof.hpp"
#include "tcp_link.hpp"

namespace probe {
namespace {

using tcp::connected;
using tcp::now;
using tcp::read_some;
using tcp::split;
using tcp::start_connect;
using tcp::take_line;
using tcp::write_some;

// The large message to the check: a dozen packets of a usual MTU, a couple of a large
// one; to each other host, one that no path with a smaller MTU than its ends carries.
constexpr std::size_t kPadBytes = 16384;
constexpr std::size_t kLargeBytes = 65536;
constexpr std::size_t kLongestLine = kLargeBytes + 512;
// Peers tried at once, and connections served at once: a host of thousands of peers
// tries them a few dozen at a time, each within seconds.
constexpr std::size_t kAtOnce = 32;
constexpr std::size_t kMostServed = 1024;
constexpr std::size_t kMostAddresses = 4;
constexpr std::size_t kMostPeers = std::size_t{1} << 20;
// Each stage of a try (connecting, the small message, the large one) has this long:
// TCP retransmits a lost segment within 0.2 s, a lost SYN within 1 s.
constexpr double kLongestStage = 2.0;
// The longest the check is waited on for one try of a connection, at each of its
// addresses, and the least time between tries.
constexpr double kCheckConnect = 2.0;
constexpr double kCheckRetry = 0.25;

std::string why_of(int error)
{
    switch (error) {
    case ETIMEDOUT:
        return "timeout";
    case ECONNREFUSED:
        return "refused";
    case EHOSTUNREACH:
    case ENETUNREACH:
        return "unreachable";
    case ECONNRESET:
    case EPIPE:
        return "reset";
    default:
        return "error-" + std::to_string(error);
    }
}

// The check, at whichever of its addresses takes the connection first: all are tried
// at once, since the check cannot tell which of its addresses this host can reach,
// and one that leads nowhere would cost its whole wait.
int connect_once(const std::string& via, double give_up)
{
    std::vector<pollfd> waits;
    for (const std::string& endpoint : split(via, ',')) {
        const std::size_t colon = endpoint.rfind(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string address = endpoint.substr(0, colon);
        if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
            address = address.substr(1, address.size() - 2);
        }
        int error = 0;
        const int fd = start_connect(address, endpoint.substr(colon + 1), &error);
        if (fd >= 0) {
            waits.push_back({fd, POLLOUT, 0});
        }
    }
    int chosen = -1;
    std::size_t pending = waits.size();
    while (chosen < 0 && pending > 0 && now() < give_up) {
        if (poll(waits.data(), waits.size(), static_cast<int>((give_up - now()) * 1000) + 1) < 0 && errno != EINTR) {
            break;
        }
        for (pollfd& wait : waits) {
            int error = 0;
            if (wait.fd >= 0 && wait.revents != 0) {
                if (chosen < 0 && connected(wait.fd, &error)) {
                    chosen = wait.fd;
                } else {
                    close(wait.fd);
                    --pending;
                }
                wait.fd = -1;  // no longer polled
            }
        }
    }
    for (const pollfd& wait : waits) {
        if (wait.fd >= 0) {
            close(wait.fd);
        }
    }
    return chosen;
}

// The check, tried again and again until `end_by`: a SYN lost, and its one resend
// within a wait, is a lossy path's, not a path that carries nothing, and a host that
// gave up on its first try would be named for it.
int connect_to_check(const std::string& via, double end_by)
{
    for (;;) {
        const double tried = now();
        const int check = connect_once(via, std::min(tried + kCheckConnect, end_by));
        if (check >= 0 || now() >= end_by) {
            return check;
        }
        // A refusal comes at once: the tries are kept a little apart.
        const double next = std::min(tried + kCheckRetry, end_by);
        if (now() < next) {
            poll(nullptr, 0, static_cast<int>((next - now()) * 1000) + 1);
        }
    }
}

// One TCP connection: to a peer being tried, or from one being served.
struct Link : tcp::Link {
    // A try of a peer's address: `outgoing` for good, `trying` until it ends.
    bool outgoing = false;
    bool trying = false;
    std::size_t peer = 0;
    std::string address;
    enum { kConnecting, kSmall, kLarge } stage = kConnecting;
    double stage_began = 0;
    double deadline = 0;
    bool pinged = false;  // served: the peer has given the token
};

const char* stage_word(const Link& link)
{
    return link.stage == Link::kConnecting ? "connect" : link.stage == Link::kSmall ? "small" : "large";
}

struct Peer {
    std::string key;
    std::string port;
    std::vector<std::string> addresses;
};

struct Probe {
    std::string token;
    std::string key;
    std::vector<Peer> peers;
    std::vector<std::pair<std::size_t, std::string>> tries;  // (peer, address)
    std::size_t next_try = 0;
    std::size_t trying = 0;
    std::size_t served = 0;
    int worked = 0;
    std::vector<double> small_us;
    std::string failures;  // lines for the check
};

void fail(Probe* probe, Link* link, const std::string& why)
{
    probe->failures += "failed " + probe->peers[link->peer].key + " " + link->address + " " + stage_word(*link) +
                       " " + why + "\n";
    link->trying = false;
    link->closed = true;
    --probe->trying;
}

void next_stage(Link* link, double at)
{
    link->stage_began = at;
    link->deadline = at + kLongestStage;
}

// A try, driven by what came on its link.
void drive_try(Probe* probe, Link* link, short revents, double at)
{
    if (link->stage == Link::kConnecting) {
        if (!(revents & (POLLOUT | POLLERR | POLLHUP))) {
            return;
        }
        int error = 0;
        if (!connected(link->fd, &error)) {
            fail(probe, link, why_of(error));
            return;
        }
        link->stage = Link::kSmall;
        next_stage(link, at);
        link->out = "ping " + probe_proof::proof(probe->token, "ping " + probe->key) + " " + probe->key + "\n";
    }
    if (!write_some(link) || !read_some(link, 2 * kLongestLine)) {
        fail(probe, link, why_of(link->error));
        return;
    }
    std::string line;
    while (link->trying && take_line(link, &line)) {
        if (link->stage == Link::kSmall) {
            if (line != "pong " + probe->peers[link->peer].key) {
                fail(probe, link, line.rfind("pong ", 0) == 0 ? "other-host" : "bad-answer");
                return;
            }
            probe->small_us.push_back((at - link->stage_began) * 1e6);
            link->stage = Link::kLarge;
            next_stage(link, at);
            link->out = "big " + std::string(kLargeBytes, 'x') + "\n";
            if (!write_some(link)) {
                fail(probe, link, why_of(link->error));
                return;
            }
        } else if (line == "ok") {
            ++probe->worked;
            link->trying = false;
            link->closed = true;
            --probe->trying;
            return;
        } else {
            fail(probe, link, "bad-answer");
            return;
        }
    }
    if (link->trying && link->closed) {
        fail(probe, link, "closed");
    }
}

// A peer served: its ping answered with this host's key, its large message with "ok".
void drive_served(const Probe& probe, Link* link)
{
    if (!read_some(link, 2 * kLongestLine)) {
        link->closed = true;
        return;
    }
    std::string line;
    while (take_line(link, &line)) {
        // "ping PROOF KEY": a peer of this run's, which has the token.
        const std::vector<std::string> words = split(line, ' ');
        if (words.size() == 3 && words[0] == "ping" &&
            probe_proof::proves(probe.token, "ping " + words[2], words[1])) {
            link->pinged = true;
            link->out += "pong " + probe.key + "\n";
        } else if (link->pinged && line.rfind("big ", 0) == 0) {
            link->out += "ok\n";
        } else {
            link->closed = true;  // no peer of this run's
            return;
        }
    }
    if (link->in.size() > kLongestLine || !write_some(link)) {
        link->closed = true;
    }
}

// "peer KEY PORT ADDRESS..." from the check.
void take_peer(Probe* probe, const std::string& line)
{
    const std::vector<std::string> words = split(line, ' ');
    if (words.size() < 4 || words[1] == probe->key || probe->peers.size() >= kMostPeers) {
        return;
    }
    Peer peer{words[1], words[2], {}};
    for (std::size_t i = 3; i < words.size() && peer.addresses.size() < kMostAddresses; ++i) {
        peer.addresses.push_back(words[i]);
    }
    probe->peers.push_back(peer);
}

}  // namespace

const char* command_option(int argc, char** argv, const char* name)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) {
            return argv[i + 1];
        }
    }
    return nullptr;
}

int run(int argc, char** argv, const std::string& name, const std::string& key)
{
    const char* via = command_option(argc, argv, "--probe");
    const char* within_text = command_option(argc, argv, "--within");
    // The run's token, from the environment (which only this user reads), and gone from
    // it at once: no child of ours needs it.
    const char* token_set = std::getenv(probe_proof::kTokenVariable);
    const std::string token = token_set ? token_set : "";
    unsetenv(probe_proof::kTokenVariable);
    if (!via || token.empty() || !within_text) {
        std::fprintf(stderr, "usage: %s=TOKEN exchanges-pairs --probe ADDRESS:PORT[,...] --within SECONDS "
                             "[--interfaces NAMES]\n",
                     probe_proof::kTokenVariable);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    const double started = now();
    const double end_by = started + std::min(std::max(std::strtod(within_text, nullptr), 1.0), 3600.0);
    int port = 0;
    const int listener = tcp::listen_anywhere(&port);
    const std::vector<std::string> addresses = tcp::own_addresses(command_option(argc, argv, "--interfaces"), kMostAddresses);
    // Tried for as long as the check takes the hosts' first words.
    const int check = connect_to_check(via, started + (end_by - started) * tcp::kHelloShare);
    if (check < 0 || listener < 0) {
        std::fprintf(stderr, "exchanges-pairs --probe: %s\n",
                     listener < 0 ? "could not listen" : "could not reach the check");
        return 1;
    }
    Probe probe;
    probe.token = token;
    probe.key = key;
    Link to_check;
    to_check.fd = check;
    // "hello PROOF KEY PORT NAME ADDRESS...": the proof of the words after it, never the
    // token itself.
    const std::string said = key + " " + std::to_string(port) + " " + name;
    to_check.out = "hello " + probe_proof::proof(probe.token, "hello " + said) + " " + said;
    for (const std::string& address : addresses) {
        to_check.out += " " + address;
    }
    to_check.out += "\npad " + std::string(kPadBytes, 'x') + "\n";
    bool told = false, reported = false, said_nogo = false;
    std::list<Link> links;
    while (!to_check.closed && to_check.error == 0 && now() < end_by) {
        const double at = now();
        if (told) {
            while (probe.trying < kAtOnce && probe.next_try < probe.tries.size()) {
                const auto& [peer, address] = probe.tries[probe.next_try++];
                Link link;
                link.outgoing = true;
                link.trying = true;
                link.peer = peer;
                link.address = address;
                next_stage(&link, at);
                ++probe.trying;
                link.fd = start_connect(address, probe.peers[peer].port, &link.error);
                links.push_back(link);
                if (link.fd < 0) {
                    fail(&probe, &links.back(), why_of(links.back().error));
                }
            }
            if (!reported && probe.trying == 0 && probe.next_try == probe.tries.size()) {
                std::vector<double> us = probe.small_us;
                std::sort(us.begin(), us.end());
                char summary[160];
                std::snprintf(summary, sizeof summary, "summary tried %zu worked %d median %.0f max %.0f\n",
                              probe.tries.size(), probe.worked, us.empty() ? 0.0 : us[us.size() / 2],
                              us.empty() ? 0.0 : us.back());
                to_check.out += probe.failures + summary + "done\n";
                reported = true;
            }
        } else if (!said_nogo && at > end_by - 1) {
            to_check.out += "nogo\n";
            said_nogo = true;
        }
        // What is awaited: the check, new peers, and every link.
        std::vector<pollfd> waits = {{to_check.fd, static_cast<short>(POLLIN | (to_check.out.empty() ? 0 : POLLOUT)), 0},
                                     {listener, POLLIN, 0}};
        for (const Link& link : links) {
            const bool writing = !link.out.empty() || (link.trying && link.stage == Link::kConnecting);
            waits.push_back({link.fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0});
        }
        if (poll(waits.data(), waits.size(), 50) < 0 && errno != EINTR) {
            break;
        }
        const double after = now();
        if (!write_some(&to_check) || !read_some(&to_check, 2 * kLongestLine)) {
            break;
        }
        std::string line;
        while (take_line(&to_check, &line)) {
            if (line == "end") {
                to_check.closed = true;
            } else if (line == "go" && !told) {
                told = true;
                for (std::size_t peer = 0; peer < probe.peers.size(); ++peer) {
                    for (const std::string& address : probe.peers[peer].addresses) {
                        probe.tries.emplace_back(peer, address);
                    }
                }
            } else if (line.rfind("peer ", 0) == 0 && !told) {
                take_peer(&probe, line);
            }
        }
        if (to_check.in.size() > kLongestLine) {
            break;
        }
        for (;;) {
            const int served = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (served < 0) {
                break;
            }
            if (probe.served >= kMostServed) {
                close(served);
                continue;
            }
            Link link;
            link.fd = served;
            link.deadline = after + 3 * kLongestStage;
            links.push_back(link);
            ++probe.served;
        }
        std::size_t index = 2;
        for (Link& link : links) {
            const short revents = index < waits.size() && waits[index].fd == link.fd ? waits[index].revents : 0;
            ++index;
            if (link.closed) {
                continue;
            }
            if (link.trying) {
                drive_try(&probe, &link, revents, after);
                if (link.trying && after > link.deadline) {
                    fail(&probe, &link, "timeout");
                }
            } else {
                drive_served(probe, &link);
                link.closed = link.closed || after > link.deadline;
            }
        }
        for (auto link = links.begin(); link != links.end();) {
            if (link->closed) {  // what it had yet to send goes with it
                if (link->fd >= 0) {
                    close(link->fd);
                }
                probe.served -= link->outgoing ? 0 : 1;
                link = links.erase(link);
            } else {
                ++link;
            }
        }
    }
    for (const Link& link : links) {
        if (link.fd >= 0) {
            close(link.fd);
        }
    }
    close(check);
    close(listener);
    return 0;
}

}  // namespace probe
