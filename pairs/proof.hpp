// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// What the probe below MPI says to prove it is of this run: an HMAC-SHA256 of what it
// says, keyed with the run's token, so that the token itself never crosses the network
// and no stray or impostor that lacks it can take a host's place. The token reaches the
// probes in their environment (kTokenVariable), never on a command line, which any user
// of a host may read.

#include <string>
#include <string_view>

namespace probe_proof {

inline constexpr const char* kTokenVariable = "EXCHANGES_PROBE_TOKEN";

// A new token, 32 hexadecimal digits from the kernel's random source; empty where it
// gives none, which a run must not go on without.
std::string new_token();

// HMAC-SHA256 of `message` under `token`, in hexadecimal.
std::string proof(std::string_view token, std::string_view message);

// Whether `given` is the proof of `message` under `token`, compared in constant time.
bool proves(std::string_view token, std::string_view message, std::string_view given);

}  // namespace probe_proof
