// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// exchanges-pairs --probe: below MPI, for where MPI's own start is what fails. No MPI
// program, but a plain command that the check starts through the same launcher, one
// a host: it listens on the host, says so to the check over TCP, and once told every
// other host's addresses, connects to each of them, sends a small message and a large
// one (64 KiB, which a path that drops large packets cannot carry), and tells the
// check what failed. It ends when the check says so, or at its own deadline.
//
//   EXCHANGES_PROBE_TOKEN=T exchanges-pairs --probe ADDRESS:PORT[,ADDRESS:PORT...]
//                   --within SECONDS [--interfaces NAME|SUBNET[,...]]
//
// The run's token T comes in the environment, which only its user may read, never on
// the command line; the probe says only proofs of it (pairs/proof.hpp).
//
// The check is reached at the first of its addresses that takes the connection. With
// --interfaces, only the addresses of the interfaces named (or in the subnets named)
// are given to the other hosts, as the library would use only those.
//
// Its lines to the check, and the check's to it, one per line:
//   hello PROOF KEY PORT NAME ADDRESS...  this host, listening on PORT at each ADDRESS;
//                                       PROOF the HMAC of "hello KEY PORT NAME" under T
//   pad XXX...                          16 KiB, either way: the path to the check
//                                       carries a large message
//   peer KEY PORT ADDRESS...            (from the check) a host to try
//   go                                  (from the check) every host told
//   failed KEY ADDRESS STAGE WHY        STAGE connect, small or large; WHY timeout,
//                                       refused, unreachable, reset, other-host, closed
//                                       or error-N
//   summary tried N worked W median U max U   round trips of the small messages, in us
//   nogo                                the check's list never came
//   done
//   end                                 (from the check) every host has told
// Between hosts: "ping PROOF KEY" (PROOF the HMAC of "ping KEY" under T) answered
// "pong KEY" (the answering host's), then
// "big XXX..." answered "ok".

#include <string>

namespace probe {

// The word after `name` on the command line, nullptr where it is not given.
const char* command_option(int argc, char** argv, const char* name);

// The whole probe, for a host named `name` with the host key `key` ("%016llx", as its
// "host" line gives it); the exit status.
int run(int argc, char** argv, const std::string& name, const std::string& key);

}  // namespace probe
