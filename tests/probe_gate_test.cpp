// SPDX-License-Identifier: BSD-3-Clause
// Which probes below MPI the check takes a host's word from: only those that prove
// this run's token, each host once; a stray, a forgery and a second hello for a host
// already heard are refused.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "proof.hpp"
#include "run/probe.hpp"
#include "tcp_link.hpp"

namespace {

// Both proved() and the gate under test use this token, so a proof made here checks out there.
// Only the row signed under "another" departs from it.
const std::string kToken = "0123456789abcdef0123456789abcdef";

// Splits a whole line into six words, as the gate takes them: "hello", proof, key, port, host
// name, address. The proof is passed in apart from the key and port, so a row can pair it with
// words it was not made for.
std::vector<std::string> hello(const std::string& proof, const std::string& key, const std::string& port = "40000")
{
    return tcp::split("hello " + proof + " " + key + " " + port + " host2 198.18.0.12", ' ');
}

// The signed text must match hello()'s words exactly, less the proof and the address. Both port
// defaults must stay equal, or even the honest rows would be refused.
std::string proved(const std::string& key, const std::string& port = "40000")
{
    return probe_proof::proof(kToken, "hello " + key + " " + port + " host2");
}

TEST(HelloGate, TakesEachHostsFirstProvedHelloAlone)
{
    const std::map<std::string, int> host_of_key = {{"00000000000000a1", 0}, {"00000000000000a2", 1}};
    struct Hello {
        const char* what;
        std::vector<std::string> words;
        int host;  // -1: refused
    };
    // Row order matters, as one gate sees them all. The second row is refused only because the
    // first already took host 1. The last shows that the refused hellos under host 0's key did not
    // use up its turn.
    const Hello hellos[] = {
        {"a host's proved hello", hello(proved("00000000000000a2"), "00000000000000a2"), 1},
        {"a second for the same host", hello(proved("00000000000000a2"), "00000000000000a2"), -1},
        {"the token itself, in place of its proof", hello(kToken, "00000000000000a1"), -1},
        {"a proof under another token",
         hello(probe_proof::proof("another", "hello 00000000000000a1 40000 host2"), "00000000000000a1"), -1},
        {"a proof of other words (another port)", hello(proved("00000000000000a1", "40001"), "00000000000000a1"), -1},
        {"a proved hello of a key no host has", hello(proved("00000000000000ff"), "00000000000000ff"), -1},
        {"too few words", tcp::split("hello " + proved("00000000000000a1"), ' '), -1},
        {"the other host's proved hello", hello(proved("00000000000000a1"), "00000000000000a1"), 0},
    };
    // Made once, outside the loop: a fresh gate for each row would have no earlier hello to
    // remember.
    HelloGate gate(kToken, host_of_key);
    for (const Hello& one : hellos) {
        EXPECT_EQ(gate.admit(one.words), one.host) << one.what;
    }
}

TEST(ProbeProof, IsAnHmacOfItsWordsUnderTheToken)
{
    // RFC 4231's second case: key "Jefe".
    EXPECT_EQ(probe_proof::proof("Jefe", "what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_TRUE(probe_proof::proves("Jefe", "what do ya want for nothing?",
                                    "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
    // The first 8 of the 64 hex digits are right, yet a matching prefix must not count as a proof.
    EXPECT_FALSE(probe_proof::proves("Jefe", "what do ya want for nothing?", "5bdcc146"));
    EXPECT_EQ(probe_proof::new_token().size(), 32U);
    EXPECT_NE(probe_proof::new_token(), probe_proof::new_token());
}

}  // namespace
