// SPDX-License-Identifier: BSD-3-Clause
#include "tcp_link.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tcp {

namespace {

// A numeric address and port, as a socket takes them.
bool socket_address(const std::string& address, const std::string& port, sockaddr_storage* out, socklen_t* length)
{
    // Both flags rule out a name lookup, which could block. The family stays unspecified, so IPv4
    // and IPv6 text are both accepted.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
        return false;
    }
    // The copy must come before freeaddrinfo, which releases the address it reads from.
    std::memcpy(out, found->ai_addr, found->ai_addrlen);
    *length = found->ai_addrlen;
    freeaddrinfo(found);
    return true;
}

std::string address_text(const sockaddr* address)
{
    char text[INET6_ADDRSTRLEN] = {};
    // Anything other than AF_INET is read as IPv6, so callers must filter the family first, as
    // own_addresses does.
    const void* bytes = address->sa_family == AF_INET
                            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr)
                            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
    return inet_ntop(address->sa_family, bytes, text, sizeof text) ? text : "";
}

// Whether an address lies in "10.0.0.0/8" or "fd00::/8".
bool in_subnet(const sockaddr* address, const std::string& subnet)
{
    const std::size_t slash = subnet.find('/');
    // A colon marks the subnet as IPv6. Text without a slash, such as an interface name, matches
    // no subnet.
    const int family = subnet.find(':') == std::string::npos ? AF_INET : AF_INET6;
    if (slash == std::string::npos || family != address->sa_family) {
        return false;
    }
    unsigned char want[16] = {};
    if (inet_pton(family, subnet.substr(0, slash).c_str(), want) != 1) {
        return false;
    }
    const unsigned char* have =
        family == AF_INET ? reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr)
                          : reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
    const int bits = std::atoi(subnet.c_str() + slash + 1);
    for (int bit = 0; bit < std::min(bits, family == AF_INET ? 32 : 128); ++bit) {
        const unsigned char mask = static_cast<unsigned char>(0x80u >> (bit % 8));
        if ((have[bit / 8] & mask) != (want[bit / 8] & mask)) {
            return false;
        }
    }
    return true;
}

}  // namespace

double now()
{
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

std::vector<std::string> split(const std::string& text, char by)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (from <= text.size()) {
        // A missing separator gives npos, which the minimum turns into the end of the text; from
        // then passes the end and the loop stops. For "a,,b" the cuts are 0 to 1, 2 to 2 (empty,
        // dropped) and 3 to 4.
        const std::size_t to = std::min(text.find(by, from), text.size());
        if (to > from) {
            parts.push_back(text.substr(from, to - from));
        }
        from = to + 1;
    }
    return parts;
}

std::vector<std::string> own_addresses(const char* interfaces, std::size_t most)
{
    const std::vector<std::string> wanted = interfaces ? split(interfaces, ',') : std::vector<std::string>{};
    std::vector<std::string> four, six;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) {
        return {};
    }
    for (const ifaddrs* one = all; one; one = one->ifa_next) {
        // An interface may have no address at all, so the null test has to precede every look at
        // the family.
        if (!one->ifa_addr || (one->ifa_addr->sa_family != AF_INET && one->ifa_addr->sa_family != AF_INET6) ||
            !(one->ifa_flags & IFF_UP) || (one->ifa_flags & IFF_LOOPBACK)) {
            continue;
        }
        if (one->ifa_addr->sa_family == AF_INET6 &&
            IN6_IS_ADDR_LINKLOCAL(&reinterpret_cast<const sockaddr_in6*>(one->ifa_addr)->sin6_addr)) {
            continue;
        }
        const bool named = wanted.empty() || std::any_of(wanted.begin(), wanted.end(), [&](const std::string& w) {
                               return w == one->ifa_name || in_subnet(one->ifa_addr, w);
                           });
        const std::string text = address_text(one->ifa_addr);
        std::vector<std::string>& list = one->ifa_addr->sa_family == AF_INET ? four : six;
        // An address carried by two interfaces is listed once, so it does not use up two of the
        // places allowed.
        if (named && !text.empty() && std::find(list.begin(), list.end(), text) == list.end()) {
            list.push_back(text);
        }
    }
    freeifaddrs(all);
    four.insert(four.end(), six.begin(), six.end());
    // With IPv4 in front, the cut drops IPv6 first: three IPv4 and two IPv6 addresses with a limit
    // of 4 keep one IPv6.
    four.resize(std::min(four.size(), most));
    return four;
}

int listen_anywhere(int* port)
{
    // IPv6 goes first because one such socket can serve both families; IPv4 is tried when any step
    // of that fails.
    for (const int family : {AF_INET6, AF_INET}) {
        const int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            continue;
        }
        sockaddr_storage address{};
        socklen_t length = 0;
        if (family == AF_INET6) {
            const int no = 0;
            // Has to be set before bind. With it off, IPv4 peers reach this socket too, as mapped
            // addresses.
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
            auto* six = reinterpret_cast<sockaddr_in6*>(&address);
            six->sin6_family = AF_INET6;
            six->sin6_addr = in6addr_any;
            length = sizeof *six;
        } else {
            auto* four = reinterpret_cast<sockaddr_in*>(&address);
            four->sin_family = AF_INET;
            four->sin_addr.s_addr = htonl(INADDR_ANY);
            length = sizeof *four;
        }
        // The port was left at zero, so the system picks a free one, and getsockname reads back
        // which.
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd, 256) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            *port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
            return fd;
        }
        close(fd);
    }
    return -1;
}

// Ask only once the socket polls as writable: a connection still under way also shows no error.
// Reading SO_ERROR clears it, so the caller must keep the value from the first call.
bool connected(int fd, int* error)
{
    socklen_t length = sizeof *error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, error, &length) != 0) {
        *error = errno;
    }
    return *error == 0;
}

int start_connect(const std::string& address, const std::string& port, int* error)
{
    sockaddr_storage target{};
    socklen_t length = 0;
    if (!socket_address(address, port, &target, &length)) {
        *error = EINVAL;
        return -1;
    }
    const int fd = socket(target.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    // EINPROGRESS is the usual outcome on a non-blocking socket, not a failure. The caller then
    // owns the socket, waits for it to become writable and asks connected how it ended. On a real
    // failure errno is saved before close can change it.
    if (connect(fd, reinterpret_cast<sockaddr*>(&target), length) != 0 && errno != EINPROGRESS) {
        *error = errno;
        close(fd);
        return -1;
    }
    *error = 0;
    return fd;
}

// Writes what it can; false on an error.
bool write_some(Link* link)
{
    while (!link->out.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error here, where
        // SIGPIPE would by default end the process.
        const ssize_t wrote = send(link->fd, link->out.data(), link->out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (wrote < 0) {
            // A full send buffer or an interruption is no error: the rest stays in out for a later
            // call.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                return true;
            }
            link->error = errno;
            return false;
        }
        // send may take only part, so just the bytes it accepted are removed.
        link->out.erase(0, static_cast<std::size_t>(wrote));
    }
    return true;
}

// Reads what came; false on an error, or a line past the longest.
bool read_some(Link* link, std::size_t longest)
{
    char buffer[16384];
    for (;;) {
        const ssize_t got = recv(link->fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            link->in.append(buffer, static_cast<std::size_t>(got));
            // Tested after each chunk, so in exceeds the bound by at most one buffer before the
            // link fails. Whole lines not yet taken count too, so callers should drain them with
            // take_line between reads.
            if (link->in.size() > longest) {
                link->error = EMSGSIZE;
                return false;
            }
            continue;
        }
        // The other end closing is reported through closed, not as a failure, because lines
        // already in the buffer can still be taken.
        if (got == 0) {
            link->closed = true;
            return true;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return true;
        }
        link->error = errno;
        return false;
    }
}

// The next whole line read, without its line feed.
bool take_line(Link* link, std::string* line)
{
    // An unfinished line stays buffered until its line feed arrives: "ok\nbi" yields "ok" and
    // keeps "bi".
    const std::size_t end = link->in.find('\n');
    if (end == std::string::npos) {
        return false;
    }
    line->assign(link->in, 0, end);
    link->in.erase(0, end + 1);
    return true;
}

}  // namespace tcp
