// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include <unistd.h>

#include "library_helpers.hpp"
#include "bencode_string.hpp"
#include "command_output.hpp"
#include "random_bencode.hpp"
#include "text_form_reference.hpp"

using namespace std::string_literals;

namespace {

std::string printed_string(const std::string &payload) {
    decoded d = decode(bencode_string(payload));
    if (!d.value) return "<decode failed>";
    return text_of(d.value.get());
}

// What a binary string prints as, worked out apart from the printer.
std::string hex(const std::string &bytes) {
    std::string out = "\"0x";
    char pair[3];
    for (unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", c);
        out += pair;
    }
    return out + "\"";
}

std::string quoted(const std::string &text) { return "\"" + text + "\""; }

struct form_case {
    std::string payload;
    std::string text;  // the whole printed string, quotes included
};

TEST(TextForm, EachBorderOfTheRule) {
    const form_case cases[] = {
        {"", R"("")"},
        {"plain ASCII ~!", R"("plain ASCII ~!")"},
        // the only ASCII escapes
        {"\"\\\t\n\r", R"("\"\\\t\n\r")"},
        // every other control byte, and DEL, makes the string binary
        {"\0"s, hex("\0"s)},
        {"a\x01", hex("a\x01")},
        {"\x08", hex("\x08")},
        {"\x0b", hex("\x0b")},
        {"\x0c", hex("\x0c")},
        {"\x0e", hex("\x0e")},
        {"\x1f", hex("\x1f")},
        {"\x7f", hex("\x7f")},
        {" ~", R"(" ~")"},
        // C1 controls U+0080..U+009F; U+00A0 is text
        {"\xc2\x80", hex("\xc2\x80")},
        {"\xc2\x9f", hex("\xc2\x9f")},
        {"\xc2\xa0", quoted("\xc2\xa0")},
        // well-formed UTF-8 of each length, at the ends of its ranges
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", quoted("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80")},
        {"\xe0\xa0\x80\xf0\x90\x80\x80", quoted("\xe0\xa0\x80\xf0\x90\x80\x80")},  // U+0800, U+10000
        {"\xed\x9f\xbf\xee\x80\x80", quoted("\xed\x9f\xbf\xee\x80\x80")},          // U+D7FF, U+E000
        // noncharacters, and the characters beside them
        {"\xef\xb7\x8f", quoted("\xef\xb7\x8f")},  // U+FDCF
        {"\xef\xb7\x90", hex("\xef\xb7\x90")},     // U+FDD0
        {"\xef\xb7\xaf", hex("\xef\xb7\xaf")},     // U+FDEF
        {"\xef\xb7\xb0", quoted("\xef\xb7\xb0")},  // U+FDF0
        {"\xef\xbf\xbd", quoted("\xef\xbf\xbd")},  // U+FFFD
        {"\xef\xbf\xbe", hex("\xef\xbf\xbe")},     // U+FFFE
        {"\xef\xbf\xbf", hex("\xef\xbf\xbf")},     // U+FFFF
        {"\xf0\x9f\xbf\xbd", quoted("\xf0\x9f\xbf\xbd")},  // U+1FFFD
        {"\xf0\x9f\xbf\xbe", hex("\xf0\x9f\xbf\xbe")},     // U+1FFFE
        {"\xf0\xaf\xbf\xbf", hex("\xf0\xaf\xbf\xbf")},     // U+2FFFF
        {"\xf3\xbf\xbf\xbe", hex("\xf3\xbf\xbf\xbe")},     // U+FFFFE
        {"\xf4\x8f\xbf\xbd", quoted("\xf4\x8f\xbf\xbd")},  // U+10FFFD
        {"\xf4\x8f\xbf\xbf", hex("\xf4\x8f\xbf\xbf")},     // U+10FFFF
        // overlong forms, encoded surrogates, beyond U+10FFFF, stray bytes
        {"\xc0\x80", hex("\xc0\x80")},
        {"\xc1\xbf", hex("\xc1\xbf")},
        {"\xe0\x9f\xbf", hex("\xe0\x9f\xbf")},
        {"\xf0\x8f\xbf\xbf", hex("\xf0\x8f\xbf\xbf")},
        {"\xed\xa0\x80", hex("\xed\xa0\x80")},  // U+D800
        {"\xed\xbf\xbf", hex("\xed\xbf\xbf")},  // U+DFFF
        {"\xf4\x90\x80\x80", hex("\xf4\x90\x80\x80")},
        {"\xf5\x80\x80\x80", hex("\xf5\x80\x80\x80")},
        {"\xff", hex("\xff")},
        {"\x80", hex("\x80")},
        // sequences cut short, at the end and in the middle
        {"\xc3", hex("\xc3")},
        {"ab\xe2\x82", hex("ab\xe2\x82")},
        {"ab\xf0\x9f\x98", hex("ab\xf0\x9f\x98")},
        {"\xe2\x82" "A", hex("\xe2\x82" "A")},
        {"\xf0\x9f" "abcdefgh", hex("\xf0\x9f" "abcdefgh")},
        // text that begins with 0x is hex, so that the rule never misleads
        {"0x", hex("0x")},
        {"0x41", hex("0x41")},
        {"0x0123456789abcdef", hex("0x0123456789abcdef")},
        {"0X41", R"("0X41")"},
        {"0", R"("0")"},
        {"x0x", R"("x0x")"},
        {" 0x", R"(" 0x")"},
        // the separators and bidirectional controls, and their neighbours
        {"\xe2\x80\xa7", quoted("\xe2\x80\xa7")},  // U+2027
        {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae", R"("\u202a\u202b\u202c\u202d\u202e")"},
        {"\xe2\x80\xaf", quoted("\xe2\x80\xaf")},  // U+202F
        {"\xe2\x81\xa5", quoted("\xe2\x81\xa5")},  // U+2065
        {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", R"("\u2066\u2067\u2068\u2069")"},
        {"\xe2\x81\xaa", quoted("\xe2\x81\xaa")},  // U+206A
        {"x\xe2\x80\xaey", R"("x\u202ey")"},
        // long runs across the word-at-a-time copy, with an escape inside,
        // and a string found binary at its very end
        {"abcdefghijklmnopqr\"stuvwxyz0123456789", R"("abcdefghijklmnopqr\"stuvwxyz0123456789")"},
        {"0123456789abcdef\n0123456789abcdef\xc3\xa9", "\"0123456789abcdef\\n0123456789abcdef\xc3\xa9\""},
        {"0123456789abcdef0123456789abcdef\xc2", hex("0123456789abcdef0123456789abcdef\xc2")},
        {"caf\xc3\xa9 \"quoted\" \t and \\ more text\x7f", hex("caf\xc3\xa9 \"quoted\" \t and \\ more text\x7f")},
    };
    for (const auto &[payload, text] : cases) {
        SCOPED_TRACE(payload);
        EXPECT_EQ(printed_string(payload), text);
    }
}

TEST(TextForm, KeysFollowTheSameRule) {
    decoded d = decode("d2:\n\xff" "i1e4:0xffi2e3:keyi3ee");
    ASSERT_NE(d.value, nullptr);
    EXPECT_EQ(text_of(d.value.get()), R"({"0x0aff": 1, "0x30786666": 2, "key": 3})");
}

// Strings of every length up to a few words, so that each byte of the
// 16-byte hex blocks and the tail after them is written; and a character
// that needs care at every place in the words of a text payload, with and
// without a byte after it that makes the whole string binary.
TEST(TextForm, EveryPlaceInTheWords) {
    std::mt19937_64 rng(7);
    for (size_t n = 1; n < 50; ++n) {
        std::string bytes(n, '\0');
        for (auto &c : bytes) c = static_cast<char>(rng() | 0x80);  // never text that begins 0x
        bytes[0] = '\xff';
        SCOPED_TRACE(n);
        EXPECT_EQ(printed_string(bytes), hex(bytes));
    }
    // Across the short forms (up to 16 bytes, up to 32) and past them:
    // plain text copied whole, text that begins "0x", and a control byte
    // or a byte that begins no UTF-8 at each place.
    for (size_t n = 1; n <= 40; ++n) {
        SCOPED_TRACE(n);
        std::string plain(n, 'a');
        for (size_t i = 0; i < n; ++i) plain[i] = static_cast<char>('!' + (i * 7) % 90 + (i * 7 % 90 >= 1));
        for (auto &c : plain)
            if (c == '"' || c == '\\') c = 'q';
        const std::string &text = plain;
        EXPECT_EQ(printed_string(text), quoted(text));
        if (n >= 2) {
            EXPECT_EQ(printed_string("0x" + plain.substr(2)), hex("0x" + plain.substr(2)));
        }
        for (size_t at = 0; at < n; ++at) {
            for (char bad : {'\x01', '\x7f', '\x80', '\xff'}) {
                std::string bytes = plain;
                bytes[at] = bad;
                ASSERT_EQ(printed_string(bytes), hex(bytes)) << at << " " << int(static_cast<unsigned char>(bad));
            }
        }
    }
    for (size_t skip = 0; skip < 17; ++skip) {
        SCOPED_TRACE(skip);
        std::string lead(skip, 'a');
        std::string text = lead + "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xe2\x80\xa8\t" + lead;
        EXPECT_EQ(printed_string(text), quoted(lead + "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\\u2028\\t" + lead));
        EXPECT_EQ(printed_string(text + "\x1b"), hex(text + "\x1b"));
        EXPECT_EQ(printed_string(text + "\xc2\x85"), hex(text + "\xc2\x85"));
    }
}

TEST(TextForm, NoControlByteAndEveryByteReadsBack) {
    std::string all;
    for (int c = 255; c >= 0; --c) all += static_cast<char>(c);
    std::string text = printed_string(all);
    EXPECT_EQ(text, hex(all));
    for (unsigned char c : text) EXPECT_FALSE(c < 0x20 || c == 0x7f) << int(c);
    EXPECT_EQ(text_form::to_bencode(text), bencode_string(all));
}

std::string temp_file_with(const std::string &bytes) {
    char path[] = "/tmp/quandrel-json-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "";
    close(fd);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Random values go through decode, print, the independent reader, and back
// to the same bytes; then every line goes through a strict JSON parser
// (Python's, and jq where it is installed), and Python maps it back to the
// same bytes by the one rule.
TEST(TextForm, RandomValuesRoundTrip) {
    random_bencode::generator gen(20261218);
    std::string lines, all_bytes;
    for (int i = 0; i < 3000; ++i) {
        std::string bytes = gen.value();
        SCOPED_TRACE(bytes);
        decoded d = decode(bytes);
        ASSERT_NE(d.value, nullptr) << "error " << d.error << " at " << d.off;
        ASSERT_EQ(d.off, bytes.size());
        std::string text = text_of(d.value.get());
        auto back = text_form::to_bencode(text);
        ASSERT_TRUE(back.has_value()) << text;
        ASSERT_EQ(*back, bytes) << text;
        lines += text + "\n";
        all_bytes += bytes;
    }

    ASSERT_EQ(std::system("python3 -c '' 2>/dev/null"), 0) << "no python3 to check JSON";
    std::string path = temp_file_with(lines);
    ASSERT_FALSE(path.empty());
    std::string back = output_of("python3 " JSON_TO_BENCODE " < " + path);
    EXPECT_TRUE(back == all_bytes) << "Python's json does not give back the bytes: " << back.substr(0, 200);
    if (std::system("jq --version >/dev/null 2>&1") == 0) {
        std::string count = output_of("jq -c . < " + path + " | wc -l");
        EXPECT_EQ(count, "3000\n") << "jq refused a line";
    }
    unlink(path.c_str());
}

}  // namespace
