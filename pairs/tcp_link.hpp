// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Plain TCP, as the probe below MPI and the check's end of it both use it: the host's
// own addresses, a socket listening on all of them, connections made without blocking,
// and lines read and written on them without blocking, within a bound.

#include <cstddef>
#include <string>
#include <vector>

namespace tcp {

// The share of the probe's time in which the check takes the hosts' first words: a
// probe tries to reach the check for as long.
constexpr double kHelloShare = 0.45;

// Seconds on a clock that only goes forward.
double now();

// `text` cut at each `by`, empty parts left out.
std::vector<std::string> split(const std::string& text, char by);

// The host's own addresses, IPv4's first, at most `most`, the loopback's and IPv6's
// link-local ones left out (they need an interface to go with them); with
// `interfaces` ("eth0,10.1.0.0/16"), only those of the interfaces or in the subnets
// named.
std::vector<std::string> own_addresses(const char* interfaces, std::size_t most);

// A socket listening on every address of the host, IPv6's and IPv4's alike where the
// host has IPv6, without blocking; its port in `port`. -1 where there is none.
int listen_anywhere(int* port);

// Starts a connection to `address` ("198.18.0.1", "fd00::1") at `port`: the socket,
// or -1 with `*error` set.
int start_connect(const std::string& address, const std::string& port, int* error);
// Whether a connection started is made; where it failed, `*error` says why.
bool connected(int fd, int* error);

// One connection and what is on its way either way.
struct Link {
    int fd = -1;
    std::string in;       // read, not yet taken as lines
    std::string out;      // to be written
    bool closed = false;  // by its other end, or done with
    int error = 0;
};
// Writes what it can; false on an error.
bool write_some(Link* link);
// Reads what came; false on an error, or more than `longest` unread.
bool read_some(Link* link, std::size_t longest);
// The next whole line read, without its line feed.
bool take_line(Link* link, std::string* line);

}  // namespace tcp
