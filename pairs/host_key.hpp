// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Which host this process runs on, as one number: the round's nodes tell it, and the
// check asks it of its own host, to find itself among the hosts whatever they are named.

#include <cstdint>
#include <string>

// One host is one kernel and one network namespace under one name: hosts that share a
// name are told apart by the other two, and namespaces of one kernel by the last.
std::uint64_t host_key(const std::string& name);

// The key as the nodes print it: 16 hexadecimal digits.
std::string host_key_text(std::uint64_t key);

// A small file of the kernel's (under /proc or /sys), whole; empty where it cannot be
// read.
std::string read_text(const char* path);
