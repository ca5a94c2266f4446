// SPDX-License-Identifier: BSD-3-Clause
#include "text.hpp"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace text {

std::string format(const char* pattern, ...)
{
    va_list args;
    va_start(args, pattern);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, pattern, args);
    va_end(args);
    std::string out;
    if (length > 0) {
        out.resize(static_cast<std::size_t>(length));
        std::vsnprintf(out.data(), out.size() + 1, pattern, again);
    }
    va_end(again);
    return out;
}

namespace {

// The length of the valid UTF-8 character at `at`, 0 where there is none (overlong
// forms, surrogates and code points past U+10FFFF are not valid).
std::size_t character_length(std::string_view bytes, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char first = byte(at);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
    if (first < 0x80) {
        return 1;
    } else if (first >= 0xc2 && first <= 0xdf) {
        length = 2;
    } else if (first >= 0xe0 && first <= 0xef) {
        length = 3;
        low = first == 0xe0 ? 0xa0 : 0x80;
        high = first == 0xed ? 0x9f : 0xbf;
    } else if (first >= 0xf0 && first <= 0xf4) {
        length = 4;
        low = first == 0xf0 ? 0x90 : 0x80;
        high = first == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    if (at + length > bytes.size() || byte(at + 1) < low || byte(at + 1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xbf) {
            return 0;
        }
    }
    return length;
}

bool shown_escaped(unsigned char byte)
{
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
}

}  // namespace

std::string printable(std::string_view bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t length = character_length(bytes, at);
        if (length == 0 || (length == 1 && shown_escaped(static_cast<unsigned char>(bytes[at])))) {
            break;
        }
        at += length;
    }
    if (at == bytes.size()) {
        return std::string(bytes);
    }
    std::string out(bytes.substr(0, at));
    while (at < bytes.size()) {
        const std::size_t length = character_length(bytes, at);
        const unsigned char byte = static_cast<unsigned char>(bytes[at]);
        if (length == 0 || (length == 1 && shown_escaped(byte))) {
            static const char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
            ++at;
        } else {
            out.append(bytes.substr(at, length));
            at += length;
        }
    }
    return out;
}

bool whole_number(std::string_view digits, long long most, long long* number)
{
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') {
        return false;
    }
    long long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || value > most) {
        return false;
    }
    *number = value;
    return true;
}

std::string status_words(int status)
{
    const char* abbreviation = status > 128 && status < 128 + 65 ? sigabbrev_np(status - 128) : nullptr;
    return abbreviation ? format("status %d (SIG%s)", status, abbreviation) : format("status %d", status);
}

}  // namespace text
