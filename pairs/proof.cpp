// SPDX-License-Identifier: BSD-3-Clause
#include "proof.hpp"

#include <sys/random.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace probe_proof {

namespace {

// High four bits first, so byte 0x3f becomes "3f"; always lowercase, which matters because
// proves() compares the text exactly.
std::string hex(const unsigned char* bytes, std::size_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xf];
    }
    return out;
}

}  // namespace

std::string new_token()
{
    unsigned char bytes[16] = {};
    // An error (-1) or a short read both give the empty string, so a partly filled buffer never
    // becomes a token.
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        return "";
    }
    return hex(bytes, sizeof bytes);
}

std::string proof(std::string_view token, std::string_view message)
{
    unsigned char digest[EVP_MAX_MD_SIZE] = {};
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), token.data(), static_cast<int>(token.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length)) {
        return "";
    }
    // SHA-256 sets length to 32, so a proof is 64 digits.
    return hex(digest, length);
}

bool proves(std::string_view token, std::string_view message, std::string_view given)
{
    const std::string expected = proof(token, message);
    // An empty expected means the HMAC failed, and without this test an empty given would match
    // it. Sizes must agree first, as CRYPTO_memcmp reads expected.size() bytes from both.
    return !expected.empty() && given.size() == expected.size() &&
           CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

}  // namespace probe_proof
