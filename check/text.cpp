// SPDX-License-Identifier: BSD-3-Clause
#include "text.hpp"

#include <algorithm>
#include <set>
#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace text {

// Formats numbers and lists as short phrases, and turns raw bytes into text fit to print or put in
// XML. Incoming bytes go through one UTF-8 test, character_length: printable_prefix uses it to
// find how much may stand unchanged, printable rewrites the rest, and xml_text escapes what
// printable returns. The functions share no state between calls, and hand back new strings, except
// that make_printable rewrites its argument and whole_number stores through a pointer.
std::string format(const char* pattern, ...)
{
    va_list args;
    va_start(args, pattern);
    va_list again;
    // The measuring pass uses up args, so the writing pass needs a copy of its own, taken before
    // the first vsnprintf.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, pattern, args);
    va_end(args);
    std::string out;
    // A negative length is a formatting error; it gives an empty string, as an empty result does.
    if (length > 0) {
        out.resize(static_cast<std::size_t>(length));
        // The extra one is for the terminating null, which lands on the string's own terminator.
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
        // After 0xe0 a second byte below 0xa0 would be overlong; after 0xed one above 0x9f would
        // encode a surrogate.
        low = first == 0xe0 ? 0xa0 : 0x80;
        high = first == 0xed ? 0x9f : 0xbf;
    } else if (first >= 0xf0 && first <= 0xf4) {
        length = 4;
        // After 0xf0 the second byte starts at 0x90 to exclude overlong forms; after 0xf4 it ends
        // at 0x8f, which is U+10FFFF's.
        low = first == 0xf0 ? 0x90 : 0x80;
        high = first == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    // The size is tested first, so a character cut off at the end of the text is refused without
    // reading past it.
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

// The code point of the valid character of `length` bytes at `at`.
char32_t code_point(std::string_view bytes, std::size_t at, std::size_t length)
{
    static const unsigned char kLead[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
    char32_t point = static_cast<unsigned char>(bytes[at]) & kLead[length];
    for (std::size_t i = 1; i < length; ++i) {
        point = (point << 6) | (static_cast<unsigned char>(bytes[at + i]) & 0x3f);
    }
    return point;
}

// Characters that a terminal acts on or that change what a reader sees without
// showing themselves: the C1 controls (U+009B is CSI to many terminals), and Unicode's
// invisible format characters, the bidirectional controls among them (U+202E turns
// the rest of a line around, as in "Trojan Source").
bool invisible(char32_t point)
{
    return (point >= 0x80 && point <= 0x9f) || point == 0xad || point == 0x61c || point == 0x180e ||
           (point >= 0x200b && point <= 0x200f) || (point >= 0x2028 && point <= 0x202e) ||
           (point >= 0x2060 && point <= 0x206f) || point == 0xfeff || (point >= 0xfff9 && point <= 0xfffb) ||
           (point >= 0xe0000 && point <= 0xe007f);
}

// Whether the character of `length` bytes at `at` (0: no valid one) is shown escaped.
bool character_escaped(std::string_view bytes, std::size_t at, std::size_t length)
{
    return length == 0 || (length == 1 ? shown_escaped(static_cast<unsigned char>(bytes[at]))
                                       : invisible(code_point(bytes, at, length)));
}

// Each byte's lowest bit, and each one's highest.
constexpr std::uint64_t kOnes = 0x0101010101010101, kTops = 0x8080808080808080;

// Whether the eight bytes of `word` are all printable ASCII, 0x20 to 0x7e: none below
// 0x20, and none above 0x7e (adding one to each sets the top bit of 0x7f, and it is
// set in every byte past it). Each test of a whole word is exact.
bool all_printable_ascii(std::uint64_t word)
{
    const bool below = ((word - 0x20 * kOnes) & ~word & kTops) != 0;
    const bool above = ((word + kOnes) | word) & kTops;
    return !below && !above;
}

// Whether one of the eight bytes of `word` is `byte`: a zero byte in their difference.
bool has_byte(std::uint64_t word, char byte)
{
    const std::uint64_t apart = word ^ (kOnes * static_cast<unsigned char>(byte));
    return ((apart - kOnes) & ~apart & kTops) != 0;
}

// How far from the front the bytes need no change: printable ASCII, taken eight bytes
// at a time while it lasts (most of what nodes print: the check reads every line so),
// with the last few as the eight that end the line, then a byte at a time, and any
// valid character but a control.
std::size_t printable_prefix(std::string_view bytes)
{
    std::size_t at = 0;
    std::uint64_t word = 0;
    for (; at + sizeof word <= bytes.size(); at += sizeof word) {
        std::memcpy(&word, bytes.data() + at, sizeof word);
        if (!all_printable_ascii(word)) {
            break;
        }
    }
    // The last few bytes of a plain line, as the eight that end it.
    if (at < bytes.size() && at >= sizeof word && at + sizeof word > bytes.size()) {
        std::memcpy(&word, bytes.data() + bytes.size() - sizeof word, sizeof word);
        if (all_printable_ascii(word)) {
            return bytes.size();
        }
    }
    while (at < bytes.size()) {
        const unsigned char byte = static_cast<unsigned char>(bytes[at]);
        if (byte >= 0x20 && byte < 0x7f) {
            ++at;
            continue;
        }
        const std::size_t length = character_length(bytes, at);
        if (character_escaped(bytes, at, length)) {
            break;
        }
        at += length;
    }
    return at;
}

}  // namespace

void make_printable(std::string* bytes)
{
    // The scan alone decides whether to rewrite, so an unchanged line costs no allocation.
    if (printable_prefix(*bytes) != bytes->size()) {
        *bytes = printable(*bytes);
    }
}

std::string printable(std::string_view bytes)
{
    std::size_t at = printable_prefix(bytes);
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
        } else if (character_escaped(bytes, at, length)) {
            const char32_t point = code_point(bytes, at, length);
            out += point > 0xffff ? format("\\U%08x", static_cast<unsigned>(point))
                                  : format("\\u%04x", static_cast<unsigned>(point));
            at += length;
        } else {
            out.append(bytes.substr(at, length));
            at += length;
        }
    }
    return out;
}

std::string joined(std::initializer_list<std::string_view> pieces)
{
    std::size_t length = 0;
    for (const std::string_view piece : pieces) {
        length += piece.size();
    }
    std::string whole;
    whole.reserve(length);
    for (const std::string_view piece : pieces) {
        whole.append(piece);
    }
    return whole;
}

std::size_t leading_number(std::string_view text, long long* number)
{
    constexpr long long kStopsGrowing = 100'000'000'000'000'000;
    std::size_t digits = 0;
    long long value = 0;
    for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        if (value <= kStopsGrowing) {
            value = value * 10 + (text[digits] - '0');
        }
    }
    *number = value;
    return digits;
}

bool whole_number(std::string_view digits, long long most, long long* number)
{
    // from_chars would accept a minus sign, so the first character must be a digit.
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') {
        return false;
    }
    long long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Overflow sets error, and trailing characters leave end short of the text's end: "12a" stops
    // at the "a". On failure *number is left untouched.
    if (error != std::errc() || end != digits.data() + digits.size() || value > most) {
        return false;
    }
    *number = value;
    return true;
}

std::string status_words(int status)
{
    // Signals 1 to 64 are looked up, so 143 gives 15, "TERM". A number without an abbreviation
    // yields null and is printed plain.
    const char* abbreviation = status > 128 && status < 128 + 65 ? sigabbrev_np(status - 128) : nullptr;
    return abbreviation ? format("status %d (SIG%s)", status, abbreviation) : format("status %d", status);
}

std::string folded_hosts(const std::vector<std::string>& hosts)
{
    // Each name's prefix and trailing number, grouped by the prefix and the width the
    // number prints at (0: as it is, with no leading zero).
    struct Group {
        std::string prefix;
        std::size_t width = 0;
        std::vector<unsigned long long> numbers;
        std::string literal;  // a name that does not fold
    };
    // Kept in a vector and searched linearly, so that groups stay in the order their first names
    // came.
    std::vector<Group> groups;
    std::set<std::string> seen;
    for (const std::string& host : hosts) {
        if (!seen.insert(host).second) {
            continue;
        }
        std::size_t digits = host.size();
        while (digits > 0 && host[digits - 1] >= '0' && host[digits - 1] <= '9') {
            --digits;
        }
        const std::size_t length = host.size() - digits;
        // At most 18 digits are folded, so stoull below cannot overflow. Names holding the list's
        // own punctuation are kept apart as literals.
        if (length == 0 || length > 18 || host.find_first_of("[],") != std::string::npos) {
            groups.push_back({"", 0, {}, host});
            continue;
        }
        const std::string prefix = host.substr(0, digits);
        const std::size_t width = host[digits] == '0' && length > 1 ? length : 0;
        const unsigned long long number = std::stoull(host.substr(digits));
        // A number without a leading zero joins a padded group if it already has that many digits:
        // "n10" joins "n09". The other way round, "n09" joins an unpadded group only if its
        // numbers all have two digits; beside "n9" it would make that name print as "n09".
        auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
            return g.literal.empty() && g.prefix == prefix &&
                   (g.width == width || (g.width > 0 && width == 0 && length == g.width) ||
                    (width > 0 && g.width == 0 &&
                     std::all_of(g.numbers.begin(), g.numbers.end(),
                                 [&](unsigned long long n) { return std::to_string(n).size() == width; })));
        });
        if (group == groups.end()) {
            groups.push_back({prefix, width, {}, ""});
            group = groups.end() - 1;
        }
        group->width = std::max(group->width, width);
        group->numbers.push_back(number);
    }
    std::string text;
    for (Group& group : groups) {
        text += text.empty() ? "" : ",";
        if (!group.literal.empty()) {
            text += group.literal;
            continue;
        }
        std::sort(group.numbers.begin(), group.numbers.end());
        const auto print = [&](unsigned long long n) {
            const std::string digits = std::to_string(n);
            return std::string(group.width > digits.size() ? group.width - digits.size() : 0, '0') + digits;
        };
        std::string ranges;
        for (std::size_t i = 0; i < group.numbers.size();) {
            std::size_t j = i;
            // Numbers are sorted and distinct within a group, so a run grows while each is one
            // above the last: 1, 2, 3, 5 gives "1-3,5".
            while (j + 1 < group.numbers.size() && group.numbers[j + 1] == group.numbers[j] + 1) {
                ++j;
            }
            ranges += (ranges.empty() ? "" : ",") + print(group.numbers[i]) + (j > i ? "-" + print(group.numbers[j]) : "");
            i = j + 1;
        }
        text += group.prefix + (group.numbers.size() > 1 ? "[" + ranges + "]" : ranges);
    }
    return text;
}

std::string utc_time(double epoch_seconds, const char* pattern)
{
    const std::time_t when = static_cast<std::time_t>(epoch_seconds);
    std::tm utc = {};
    char text[64] = {};
    // A result that does not fit the 64 bytes makes strftime return 0, and so gives the empty
    // string.
    return gmtime_r(&when, &utc) && std::strftime(text, sizeof text, pattern, &utc) ? text : "";
}

bool plain_ascii(std::string_view bytes, std::string_view special)
{
    std::size_t at = 0;
    for (std::uint64_t word = 0; at + sizeof word <= bytes.size(); at += sizeof word) {
        std::memcpy(&word, bytes.data() + at, sizeof word);
        if (!all_printable_ascii(word)) {
            return false;
        }
        for (const char byte : special) {
            if (has_byte(word, byte)) {
                return false;
            }
        }
    }
    for (; at < bytes.size(); ++at) {
        const char byte = bytes[at];
        if (byte < 0x20 || byte > 0x7e || special.find(byte) != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

namespace {

// Printable ASCII with nothing to escape, as most names and sentences are: it stands as
// it is, read once (a JUnit report at scale is millions of them). Any other text, a tab
// in it say, is made valid and escaped where it needs to be, and a tab stays as it is.
bool plain_xml(std::string_view raw)
{
    return plain_ascii(raw, "&<>\"");
}

}  // namespace

void append_xml_text(std::string_view raw, std::string* out)
{
    if (plain_xml(raw)) {
        out->append(raw);
    } else {
        out->append(xml_text(raw));
    }
}

std::string xml_text(std::string_view raw)
{
    if (plain_xml(raw)) {
        return std::string(raw);
    }
    // Valid UTF-8 first; then only the characters XML 1.0 allows, U+FFFE and U+FFFF
    // not among them.
    std::string valid = printable(raw);
    for (const auto& [never, shown] : {std::pair{"\xef\xbf\xbe", "\\ufffe"}, std::pair{"\xef\xbf\xbf", "\\uffff"}}) {
        for (std::size_t at = valid.find(never); at != std::string::npos; at = valid.find(never, at)) {
            valid.replace(at, 3, shown);
        }
    }
    const auto plain = [](char c) {
        return (static_cast<unsigned char>(c) >= 0x20 && c != '&' && c != '<' && c != '>' && c != '"') || c == '\t';
    };
    if (std::all_of(valid.begin(), valid.end(), plain)) {
        return valid;
    }
    std::string out;
    out.reserve(valid.size());
    for (const char c : valid) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\n': out += "&#10;"; break;
        default:
            // XML 1.0 allows no other control characters, not even escaped.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') {
                out += c;
            }
        }
    }
    return out;
}

bool is_one_of(const std::string& word, std::initializer_list<const char*> words)
{
    return std::any_of(words.begin(), words.end(), [&](const char* one) { return word == one; });
}

std::string joined(const std::vector<std::string>& words, std::size_t most)
{
    std::string text;
    for (std::size_t i = 0; i < words.size() && i < most; ++i) {
        text += (i ? ", " : "") + words[i];
    }
    if (words.size() > most) {
        text += format(" and %zu more", words.size() - most);
    }
    return text;
}

std::string listed(const std::vector<std::string>& words, std::size_t most)
{
    // With most below 2 the pair goes to joined instead, which gives "a and 1 more".
    if (words.size() == 2 && most >= 2) {
        return words[0] + " and " + words[1];
    }
    return joined(words, most);
}

std::string rate(double mbps)
{
    // The switch is at 9.95 because one decimal would round up from there: 9.94 prints "9.9", and
    // 9.96 prints "10".
    return format(mbps < 9.95 ? "%.1f MB/s" : "%.0f MB/s", mbps);  // never "10.0"
}

}  // namespace text
