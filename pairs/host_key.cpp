// SPDX-License-Identifier: BSD-3-Clause
#include "host_key.hpp"

#include <cstdio>
#include <unistd.h>

// Mixes a name, the kernel's boot id and the network namespace link into one 64-bit hash, and
// prints it at fixed width.
std::string read_text(const char* path)
{
    std::string text;
    if (FILE* file = std::fopen(path, "r")) {
        char buffer[128];
        while (std::fgets(buffer, sizeof buffer, file)) {
            text += buffer;
        }
        std::fclose(file);
    }
    return text;
}

std::uint64_t host_key(const std::string& name)
{
    // readlink adds no terminator: the zeroed array and the byte held back supply it.
    char netns[64] = {};
    (void)!readlink("/proc/self/ns/net", netns, sizeof netns - 1);
    const std::string identity = name + "\n" + read_text("/proc/sys/kernel/random/boot_id") + "\n" + netns;
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
    // Unsigned, so that bytes above 127 are not sign-extended into the hash's upper bits.
    for (const unsigned char byte : identity) {
        hash = (hash ^ byte) * 1099511628211ull;
    }
    return hash;
}

std::string host_key_text(std::uint64_t key)
{
    // Sixteen digits and the terminator; 255 gives 00000000000000ff.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(key));
    return text;
}
