// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Text as every stage of the check handles it: printf into a string of any length, and
// a launcher's bytes made safe to keep, compare and write anywhere.

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// printf into a std::string, however long the result.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

// The bytes as valid UTF-8 with no control character but the tab: each byte that is
// not part of a valid character, and each control, shown as \xNN; each C1 control and
// invisible format character (the bidirectional ones among them) as \uNNNN, since a
// terminal acts on them or they hide what a reader sees. Text that needs no
// change comes back as it is, so that a node's line is still compared to the letter.
std::string printable(std::string_view bytes);
// The same, in place: a line that needs no change is not copied.
void make_printable(std::string* bytes);
// The same, fit to stand in XML 1.0 text and attributes: escaped, and without the
// characters XML allows nowhere.
std::string xml_text(std::string_view raw);
// The same, appended to `out`.
void append_xml_text(std::string_view raw, std::string* out);

// The pieces one after another, in one string made once: the judging says millions of
// faults this way at scale.
std::string joined(std::initializer_list<std::string_view> pieces);

// Whether the bytes are all printable ASCII, 0x20 to 0x7e, with none of `special`: text
// that stands as it is in JSON or XML. Read eight bytes at a time, as the reports ask it
// of millions of names and sentences at scale.
bool plain_ascii(std::string_view bytes, std::string_view special);

// Whether `text` starts with `word`. Inline: a word written where it is asked is then
// compared in place, with no call, and every line the check reads is asked of a few.
inline bool starts_with(std::string_view text, std::string_view word)
{
    return text.size() >= word.size() && std::char_traits<char>::compare(text.data(), word.data(), word.size()) == 0;
}

// How many digits `text` starts with, and in `number` their value, which stops growing
// once past 10^17: no run of digits overflows it, and any bound below that still holds.
std::size_t leading_number(std::string_view text, long long* number);

// The number at the start of `digits`, all of it digits, at most `most`: false for an
// empty text, any other character, or a number above it.
bool whole_number(std::string_view digits, long long most, long long* number);

// Host names folded as Slurm writes a host list, the numbers that end names of one
// prefix in ranges: "node[0001-0003,0005],gpu7,login". A number with leading zeros
// keeps its width; a name that does not end in digits stays as it is. Each prefix in
// the order its first name comes, its numbers in order; every name once.
std::string folded_hosts(const std::vector<std::string>& hosts);

// Hosts grouped by the reason they share, each reason once, in order, its hosts in the
// order they come, to be told on one line (folded_hosts): thousands of hosts told alike
// are then one line. `pairs` holds (host, reason) pairs: a map or a list of them.
template <class Pairs>
std::map<std::string, std::vector<std::string>> hosts_by_reason(const Pairs& pairs)
{
    std::map<std::string, std::vector<std::string>> hosts;
    for (const auto& [host, reason] : pairs) {
        hosts[reason].push_back(host);
    }
    return hosts;
}

// Words joined by commas, at most `most` of them, then how many more: "a, b, c and 2
// more", so that a list of thousands of hosts stays one short line.
std::string joined(const std::vector<std::string>& words, std::size_t most);
// The same, with "and" where there are two: "a and b".
std::string listed(const std::vector<std::string>& words, std::size_t most);

// A time in seconds since the epoch, in UTC, by strftime's `pattern`
// ("%Y-%m-%dT%H:%M:%SZ"); empty where it cannot be told.
std::string utc_time(double epoch_seconds, const char* pattern);

// Whether `word` is one of `words`, as a launcher's option is one of its spellings.
bool is_one_of(const std::string& word, std::initializer_list<const char*> words);

// A process's exit status in words: "status 1", and past 128, where shells and
// launchers put 128 + a signal's number, that signal too: "status 143 (SIGTERM)".
std::string status_words(int status);

// A rate in megabytes a second, "491 MB/s", with a decimal below 10 ("0.2 MB/s"): over
// a slow virtual link a healthy rate is a fraction of one.
std::string rate(double mbps);

}  // namespace text
