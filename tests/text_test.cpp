// SPDX-License-Identifier: BSD-3-Clause
// The check's text helpers: printf of any length, bytes made printable, numbers read
// with a bound.

#include <gtest/gtest.h>

#include <climits>

#include "text.hpp"

namespace {

TEST(Format, TakesAnyLength)
{
    const std::string name(5000, 'h');
    const std::string line = text::format("host %s %016llx of %d", name.c_str(), 0x2aULL, 3);
    EXPECT_EQ(line, "host " + name + " 000000000000002a of 3");
    EXPECT_EQ(text::format("%s", ""), "");
}

// A byte that must be shown escaped is found wherever it falls, within the first
// eight bytes or past them, at a word's edge or inside it; printable ones, a tab and a
// valid character split over two words stand as they are.
TEST(Printable, ShowsEachControlAndInvalidByteWhereverItFalls)
{
    struct Byte {
        char byte;
        const char* shown;  // nullptr: it stands as it is
    };
    const Byte bytes[] = {
        {'\x00', "\\x00"}, {'\x01', "\\x01"}, {'\x1f', "\\x1f"}, {'\n', "\\x0a"}, {'\x7f', "\\x7f"},
        {'\x80', "\\x80"}, {'\xc3', "\\xc3"}, {'\xff', "\\xff"}, {'\t', nullptr},    {' ', nullptr},
        {'~', nullptr},
    };
    for (const Byte& one : bytes) {
        for (std::size_t at = 0; at < 20; ++at) {
            std::string line(20, 'a');
            line[at] = one.byte;
            std::string expected = line;
            if (one.shown) {
                expected.replace(at, 1, one.shown);
            }
            EXPECT_EQ(text::printable(line), expected) << "byte " << static_cast<int>(one.byte) << " at " << at;
            text::make_printable(&line);
            EXPECT_EQ(line, expected) << "byte " << static_cast<int>(one.byte) << " at " << at;
        }
    }
    for (std::size_t at = 0; at < 19; ++at) {
        std::string line(20, 'a');
        line.replace(at, 2, "\xc3\xa9");  // é
        EXPECT_EQ(text::printable(line), line) << "at " << at;
    }
}

// A character that a terminal acts on, or that hides or turns around what a reader
// sees, is shown as its code point wherever it falls; its visible neighbours in the
// table stand as they are.
TEST(Printable, ShowsC1ControlsAndInvisibleFormattingAsCodePoints)
{
    struct Character {
        const char* bytes;
        const char* shown;  // nullptr: it stands as it is
    };
    const Character characters[] = {
        {"\xc2\x80", "\\u0080"},         {"\xc2\x9b", "\\u009b"},  // C1: PAD, CSI
        {"\xc2\x9f", "\\u009f"},         {"\xc2\xa0", nullptr},     // APC; no-break space
        {"\xc2\xad", "\\u00ad"},                                    // soft hyphen
        {"\xe2\x80\x8b", "\\u200b"},     {"\xe2\x80\x8f", "\\u200f"},  // zero width space, RLM
        {"\xe2\x80\xaa", "\\u202a"},     {"\xe2\x80\xae", "\\u202e"},  // LRE, RLO
        {"\xe2\x80\xaf", nullptr},                                  // narrow no-break space
        {"\xe2\x81\xa6", "\\u2066"},     {"\xe2\x81\xa9", "\\u2069"},  // LRI, PDI
        {"\xef\xbb\xbf", "\\ufeff"},     {"\xe2\x80\x90", nullptr},     // BOM; hyphen
        {"\xf3\xa0\x80\x81", "\\U000e0001"}, {"\xf0\x9f\x98\x80", nullptr},  // language tag; emoji
    };
    for (const Character& one : characters) {
        const std::string bytes = one.bytes;
        for (std::size_t at = 0; at <= 20; ++at) {
            std::string line(20, 'a');
            line.insert(at, bytes);
            std::string expected = line;
            if (one.shown) {
                expected.replace(at, bytes.size(), one.shown);
            }
            EXPECT_EQ(text::printable(line), expected) << (one.shown ? one.shown : "(as it is)") << " at " << at;
        }
    }
}

// Plain for JSON and XML only where no byte of the line needs escaping, wherever the
// one that does falls among the eight read at a time; its neighbours in the table are
// plain.
TEST(PlainAscii, IsFalseForEachByteToEscapeWhereverItFalls)
{
    constexpr std::string_view kSpecial = "\"\\&";
    struct Byte {
        char byte;
        bool plain;
    };
    const Byte bytes[] = {
        {'"', false},    {'\\', false},  {'&', false},    {'\x00', false}, {'\x1f', false}, {'\t', false},
        {'\x7f', false}, {'\x80', false}, {'\xff', false}, {'!', true},     {'#', true},      {'[', true},
        {']', true},     {'%', true},     {'\'', true},    {' ', true},     {'~', true},
    };
    for (const std::size_t length : {1, 7, 8, 9, 16, 23}) {
        EXPECT_TRUE(text::plain_ascii(std::string(length, 'a'), kSpecial)) << length;
        for (const Byte& one : bytes) {
            for (std::size_t at = 0; at < length; ++at) {
                std::string line(length, 'a');
                line[at] = one.byte;
                EXPECT_EQ(text::plain_ascii(line, kSpecial), one.plain)
                    << "byte " << static_cast<int>(one.byte) << " at " << at << " of " << length;
            }
        }
    }
    EXPECT_TRUE(text::plain_ascii("", kSpecial));
}

// XML text: what needs nothing stands as it is, a tab among it; the rest is made valid
// and escaped, and what XML allows nowhere is shown in words.
TEST(XmlText, KeepsWhatStandsAndEscapesTheRest)
{
    struct Case {
        const char* raw;
        const char* shown;
    };
    const Case cases[] = {
        {"h1 and h2", "h1 and h2"},
        {"a\tb", "a\tb"},
        {"\ttabs\tall\tthrough\t", "\ttabs\tall\tthrough\t"},
        {"a&b<c>d\"e", "a&amp;b&lt;c&gt;d&quot;e"},
        {"a\tb & c", "a\tb &amp; c"},
        {"a\x01" "b", "a\\x01" "b"},
        {"\xc3\xa9\tx", "\xc3\xa9\tx"},
        {"\xef\xbf\xbe", "\\ufffe"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::xml_text(c.raw), c.shown) << c.raw;
        std::string out = "<";
        text::append_xml_text(c.raw, &out);
        EXPECT_EQ(out, std::string("<") + c.shown) << c.raw;
    }
}

TEST(WholeNumber, ReadsOnlyDigitsUpToItsBound)
{
    struct Case {
        const char* digits;
        long long most;
        bool read;
        long long number;
    };
    for (const Case& c : {Case{"0", 10, true, 0}, Case{"10", 10, true, 10}, Case{"11", 10, false, 0},
                          Case{"2147483647", INT_MAX, true, INT_MAX}, Case{"2147483648", INT_MAX, false, 0},
                          Case{"99999999999999999999999", LLONG_MAX, false, 0}, Case{"", 10, false, 0},
                          Case{"-1", 10, false, 0}, Case{"+1", 10, false, 0}, Case{"1x", 10, false, 0},
                          Case{" 1", 10, false, 0}, Case{"0x10", 100, false, 0}}) {
        long long number = 0;
        EXPECT_EQ(text::whole_number(c.digits, c.most, &number), c.read) << c.digits;
        EXPECT_EQ(number, c.number) << c.digits;
    }
}

// A launcher that passes on its rank's death by a signal exits 128 + its number, as
// a shell does; past the signals there are, a status is only a number.
TEST(StatusWords, TellsTheSignalPast128)
{
    const std::pair<int, const char*> cases[] = {
        {0, "status 0"},   {1, "status 1"},   {128, "status 128"},
        {137, "status 137 (SIGKILL)"},        {143, "status 143 (SIGTERM)"},
        {129, "status 129 (SIGHUP)"},         {255, "status 255"}, {-1, "status -1"}};
    for (const auto& [status, words] : cases) {
        EXPECT_EQ(text::status_words(status), words);
    }
}

// Host lists as Slurm folds them, which scontrol and sinfo take back.
TEST(FoldedHosts, AreSlurmsHostLists)
{
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"hb11", "hb12", "hb13", "hb14", "hb15"}, "hb[11-15]"},
        {{"node0001", "node0002", "node0003", "node0005"}, "node[0001-0003,0005]"},
        {{"n9", "n10", "n11"}, "n[9-11]"},
        {{"n09", "n10"}, "n[09-10]"},
        {{"n1", "n01"}, "n1,n01"},
        {{"gpu7", "login", "cpu2", "cpu1"}, "gpu7,login,cpu[1-2]"},
        {{"h3", "h1", "h2", "h1"}, "h[1-3]"},
        {{"rack1-node4", "rack1-node5", "node-ib"}, "rack1-node[4-5],node-ib"},
        {{"xch-host2", "xch-host10", "xch-host1"}, "xch-host[1-2,10]"},
        {{}, ""},
    };
    for (const auto& [hosts, folded] : cases) {
        EXPECT_EQ(text::folded_hosts(hosts), folded) << folded;
    }
}

}  // namespace
