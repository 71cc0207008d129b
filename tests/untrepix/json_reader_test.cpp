// SPDX-License-Identifier: BSD-2-Clause
// The JSON reader: every refusal with its place and every accepted form,
// each fed whole, a byte at a time and cut in two at every point; then
// against a reference built on Python's json, on random inputs: trepix's
// lines, and the same lines mutated by an adversary.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "command_output.hpp"
#include "json_reader.hpp"
#include "library_helpers.hpp"
#include "random_bencode.hpp"

using namespace std::string_literals;

namespace {

struct converted {
    bool refused = false;
    std::string out;
};

int collect(void *context, const unsigned char *bytes, size_t n) {
    static_cast<std::string *>(context)->append(reinterpret_cast<const char *>(bytes), n);
    return 0;
}

converted convert(const std::string &input) {
    converted c;
    untrepix::json_reader *r = untrepix::json_reader_new();
    auto data = reinterpret_cast<const unsigned char *>(input.data());
    untrepix::outcome o = untrepix::json_reader_feed(r, data, input.size(), collect, &c.out);
    if (o == untrepix::outcome::ok) o = untrepix::json_reader_finish(r, collect, &c.out);
    c.refused = o != untrepix::outcome::ok;
    untrepix::json_reader_free(r);
    return c;
}

// What the reader makes of an input given in pieces that end at cuts.
struct fed {
    untrepix::outcome o;
    std::string out;
    std::string where;  // "LINE:COLUMN: reason" when refused
};

fed feed_cut(const std::string &input, const std::vector<size_t> &cuts, bool sort_keys = false) {
    fed f{untrepix::outcome::ok, "", ""};
    untrepix::json_reader *r = untrepix::json_reader_new(sort_keys);
    auto data = reinterpret_cast<const unsigned char *>(input.data());
    size_t from = 0;
    for (size_t i = 0; i <= cuts.size() && f.o == untrepix::outcome::ok; ++i) {
        size_t to = i < cuts.size() ? cuts[i] : input.size();
        // Each piece in a buffer of its own size, so that a read past it shows.
        std::vector<unsigned char> piece(data + from, data + to);
        f.o = untrepix::json_reader_feed(r, piece.data(), piece.size(), collect, &f.out);
        from = to;
    }
    if (f.o == untrepix::outcome::ok) f.o = untrepix::json_reader_finish(r, collect, &f.out);
    if (f.o == untrepix::outcome::invalid) {
        untrepix::refusal why = untrepix::json_reader_refusal(r);
        f.where = std::to_string(why.line) + ":" + std::to_string(why.column) + ": " + why.reason;
    }
    untrepix::json_reader_free(r);
    return f;
}

// The input whole, a byte at a time, and cut in two at every point: the
// answer must not depend on where the pieces end.
template <typename Check>
void every_way(const std::string &input, Check check, bool sort_keys = false) {
    check(feed_cut(input, {}, sort_keys), "whole");
    std::vector<size_t> bytes;
    for (size_t i = 1; i < input.size(); ++i) bytes.push_back(i);
    check(feed_cut(input, bytes, sort_keys), "a byte at a time");
    for (size_t i = 0; i <= input.size(); ++i)
        check(feed_cut(input, {i}, sort_keys), ("cut at " + std::to_string(i)).c_str());
}

// Every way of feeding json gives exactly bencode; false once a check has
// failed, so that a table stops at its first failing case.
bool gives_every_way(const std::string &json, const std::string &bencode, bool sort_keys = false) {
    SCOPED_TRACE(json);
    every_way(json, [&](const fed &f, const char *how) {
        SCOPED_TRACE(how);
        EXPECT_EQ(f.o, untrepix::outcome::ok) << f.where;
        EXPECT_TRUE(f.out == bencode) << f.out;
    }, sort_keys);
    return !::testing::Test::HasFailure();
}

// Each refused input: its reason and place, and the values before it
// handed over whole while nothing of it is.
TEST(JsonReader, RefusesWithAPlaceAndAReason) {
    const std::pair<std::string, std::string> cases[] = {
        {"true", "1:1: true, false and null have no bencode form"},
        {"[null]", "1:2: true, false and null have no bencode form"},
        {"1.5", "1:2: a number with a fraction or an exponent has no bencode form"},
        {"[1e5]", "1:3: a number with a fraction or an exponent has no bencode form"},
        {"-0", "1:2: a number that begins -0 has no bencode form"},
        {"01", "1:2: leading zero in a number"},
        {"-x", "1:2: expected a digit"},
        {"[1,]", "1:4: expected a value"},
        {"[1 2]", "1:4: expected ',' or ']'"},
        {"{\"a\" 1}", "1:6: expected ':'"},
        {"{1: 2}", "1:2: expected a string key or '}'"},
        {"{\"a\": 1,}", "1:9: expected a string key"},
        {"{\"a\": 1]", "1:8: expected ',' or '}'"},
        {"]", "1:1: expected a value"},
        {"\"a\\qb\"", "1:4: invalid escape"},
        {"\"\\u12g4\"", "1:6: invalid \\u escape"},
        {"\"\\udc00\"", "1:5: lone surrogate"},
        {"\"\\ud800\"", "1:8: lone surrogate"},
        {"\"\\ud800\\u0041\"", "1:10: lone surrogate"},
        {"\"\\ud800\\ud800\"", "1:11: lone surrogate"},
        {"\"\\ud800x\"", "1:8: lone surrogate"},
        {"\"\\ud800\\x\"", "1:9: lone surrogate"},
        {"\"\\udfff\"", "1:5: lone surrogate"},
        {"\"\\udbff\"", "1:8: lone surrogate"},
        {"\"\\udc00\\ud800\"", "1:5: lone surrogate"},  // a pair the wrong way round
        {"\"\\udbff\\ue000\"", "1:10: lone surrogate"},
        {"\"\\ud800\\udbff\"", "1:11: lone surrogate"},
        {"\"0x123\"", "1:7: odd number of hex digits after 0x"},
        {"\"0x12g4\"", "1:6: not a hex digit after 0x"},
        {"\"0x\\u00e9\"", "1:9: not a hex digit after 0x"},
        {"\"0x12\xc3\xa9\"", "1:6: not a hex digit after 0x"},
        {"\"0x1\x01\"", "1:5: control character in a string"},
        {"\"tab\there\"", "1:5: control character in a string"},
        {"\"\xff\"", "1:2: invalid UTF-8"},
        {"\"\xc0\x80\"", "1:2: invalid UTF-8"},
        {"\"\xed\xa0\x80\"", "1:3: invalid UTF-8"},
        {"\"\xe2\x82\"", "1:4: invalid UTF-8"},
        {"\"\xf0\x9f\x98x\"", "1:5: invalid UTF-8"},
        {"\xef\xbb\xbf" "1", "1:1: expected a value"},
        {"[1", "1:3: unexpected end of input"},
        {"{\"a\":\n  [\"b\"", "2:7: unexpected end of input"},
        {"\"abc", "1:5: unexpected end of input"},
        {"\"\\u12", "1:6: unexpected end of input"},
        {"\"\xc3", "1:3: unexpected end of input"},
        {"-", "1:2: unexpected end of input"},
    };
    const std::string before = "[1, \"a\"]\n{\"k\": 2} ";  // the bad input starts at 2:10
    for (const auto &[bad, message] : cases) {
        SCOPED_TRACE(bad);
        unsigned long line = 0, column = 0;
        int used = 0;
        ASSERT_EQ(std::sscanf(message.c_str(), "%lu:%lu:%n", &line, &column, &used), 2);
        if (line == 1) column += 9;
        std::string want = std::to_string(line + 1) + ":" + std::to_string(column) + ":" + message.substr(static_cast<size_t>(used));
        every_way(before + bad, [&](const fed &f, const char *how) {
            SCOPED_TRACE(how);
            EXPECT_EQ(f.o, untrepix::outcome::invalid);
            EXPECT_EQ(f.where, want);
            EXPECT_EQ(f.out, "li1e1:aed1:ki2ee");
        });
        if (::testing::Test::HasFailure()) return;
    }
}

// What each accepted form turns into, escapes of every kind included.
TEST(JsonReader, EachFormMapsBack) {
    const std::pair<std::string, std::string> cases[] = {
        {"0 -12 123456789012345678901234567890", "i0ei-12ei123456789012345678901234567890e"},
        {"\"\" \"0x\" \"0xFF00aB\" \"0X41\"", "0:0:3:\xff\x00\xab" "4:0X41"s},
        {"\"\\u0030x41\" \"0\\u0078ff\"", "1:A1:\xff"},  // "0x" made by escapes
        {"\"0x\\u0041b\"", "1:\xab"},                   // a hex digit by an escape
        {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "8:\"\\/\b\f\n\r\t"},
        {"\"\\u0000\\u00e9\\u20ac\\ud83d\\ude00\\u2028\"", std::string("13:\0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xe2\x80\xa8", 16)},
        {"\"\xc2\x85\xef\xbf\xbf\"", "5:\xc2\x85\xef\xbf\xbf"},  // what trepix prints as hex is taken
        {"\"\xf0\x9f\x98\x80 and \xc3\xa9 \\u00e9 0x\"", "17:\xf0\x9f\x98\x80 and \xc3\xa9 \xc3\xa9 0x"},
        {"\"0\" \"0y\" \"x0x\"", "1:02:0y3:x0x"},
        {"[] {} [[]] {\"a\": {}}", "ledelleed1:adee"},
        {"{\"b\": 1, \"a\": 2, \"b\": 3}", "d1:bi1e1:ai2e1:bi3ee"},
        {" \t\r\n[ 1 ,\n2 ] ", "li1ei2ee"},
        {"1[2]\"3\"{}4", "i1eli2ee1:3dei4e"},
    };
    for (const auto &[json, bencode] : cases)
        if (!gives_every_way(json, bencode)) return;
}

// A \u escape on each border of UTF-8's lengths and on each side of the
// surrogates, upper case and lower, gives the bytes of its character, with
// plain characters on both sides of it.
TEST(JsonReader, EscapesOnEveryUtf8BorderMapBack) {
    const std::pair<std::string, std::string> cases[] = {
        {"\\u007f", "\x7f"},
        {"\\u0080", "\xc2\x80"},
        {"\\u07ff", "\xdf\xbf"},
        {"\\u0800", "\xe0\xa0\x80"},
        {"\\uD7FF", "\xed\x9f\xbf"},
        {"\\uE000", "\xee\x80\x80"},
        {"\\uffff", "\xef\xbf\xbf"},
        {"\\ud800\\udc00", "\xf0\x90\x80\x80"},  // U+10000
        {"\\uD800\\uDFFF", "\xf0\x90\x8f\xbf"},
        {"\\uDBFF\\uDC00", "\xf4\x8f\xb0\x80"},
        {"\\udbff\\udfff", "\xf4\x8f\xbf\xbf"},  // U+10FFFF
    };
    for (const auto &[escape, bytes] : cases)
        if (!gives_every_way("\"a" + escape + "z\"", std::to_string(bytes.size() + 2) + ":a" + bytes + "z")) return;
}

// Sorting, the tokens go to the sorting writer as they are read, whatever
// the pieces: every dictionary comes out in byte order of its keys, keys
// taken the long way (escapes, UTF-8, hex) by their bytes, and values at
// the top level, scalars too, one after another.
TEST(JsonReader, SortsEveryDictionaryInAnyPieces) {
    const std::pair<std::string, std::string> cases[] = {
        {"{\"b\": 1, \"a\": {\"d\": [1, {\"f\": \"0x00\", \"e\": -2}], \"c\": 3}} 5 \"x\" {}",
         "d1:ad1:ci3e1:dli1ed1:ei-2e1:f1:\0eee1:bi1eei5e1:xde"s},
        {"{\"\\u00e9\": 1, \"z\": 2, \"0x7a00\": 3, \"\": [{}]}",
         "d0:ldee1:zi2e2:z\0i3e2:\xc3\xa9i1ee"s},
        {"[{\"b\": {\"b\": {\"b\": {}, \"a\": 0}, \"a\": 0}, \"a\": 0}]\n7",
         "ld1:ai0e1:bd1:ai0e1:bd1:ai0e1:bdeeeeei7e"},
    };
    for (const auto &[json, bencode] : cases)
        if (!gives_every_way(json, bencode, true)) return;
}

// inner inside depth dictionaries of one key each, "k".
std::string nested_keys(int depth, const std::string &inner) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += R"({"k": )";
    return s + inner + std::string(static_cast<size_t>(depth), '}');
}

// A repeated key is refused once its value has been read to the end, at
// the first repeat in input order, though a dictionary inside it ends
// first; the values before it are handed over. A value that goes wrong
// after a repeat is refused where it goes wrong, as it is without sorting.
TEST(JsonReader, SortingRefusesTheFirstRepeatInAnyPieces) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"a": 1, "a": 2})", "1:10: a repeated key cannot be sorted"},
        {"{\"b\": 1,\n  \"a\": {\"x\": 1, \"y\": {\"q\": 1, \"q\": 1}},\n \"b\": 2}", "2:31: a repeated key cannot be sorted"},
        {R"([{"a": 1, "a": 2, "b": [0, {"c": {"y": 0, "y": 0}}]}])", "1:11: a repeated key cannot be sorted"},
        {R"({"a": {"m": 0, "m": 1, "n": {"z": 0, "z": 0}}, "a": 0})", "1:16: a repeated key cannot be sorted"},
        {R"({"0x61": 1, "\u0061": 2})", "1:13: a repeated key cannot be sorted"},
        // Keys longer than one byte of their kept length, before a repeat.
        {"{\"" + std::string(200, 'a') + R"(": 1, "c": 1, "c": {"z": 0, "z": 0}})", "1:217: a repeated key cannot be sorted"},
        {"{\"" + std::string(300, 'q') + R"(": 1, "b": {"z": 0, "z": 0}, ")" + std::string(300, 'q') + R"(": 0})",
         "1:323: a repeated key cannot be sorted"},
        // A line past what one byte of the kept line holds.
        {"{\"a\": 1," + std::string(200, '\n') + "\"b\": {\"z\": 0,\n\"a\": 0}, \"a\": 2}", "202:10: a repeated key cannot be sorted"},
        // More open dictionaries than are kept without allocating; the
        // first repeat in the outermost, then in the eighteenth.
        {R"({"a": 1, "a": 2, "b": )" + nested_keys(20, R"({"z": 0, "z": 0})") + "}", "1:10: a repeated key cannot be sorted"},
        {nested_keys(17, R"({"y": 1, "y": 2, "k": )" + nested_keys(3, R"({"z": 0, "z": 0})") + "}"),
         "1:112: a repeated key cannot be sorted"},
        {R"({"x": {"a": 1, "a": 2}, bad})", "1:25: expected a string key"},
        {R"({"x": {"a": 1, "a": 2}, "y": [1 2]})", "1:33: expected ',' or ']'"},
        {R"({"x": {"a": 1, "a": 2})", "1:24: expected ',' or '}'"},
    };
    for (const auto &[json, message] : cases) {
        SCOPED_TRACE(json);
        unsigned long line = 0, column = 0;
        int used = 0;
        ASSERT_EQ(std::sscanf(message.c_str(), "%lu:%lu:%n", &line, &column, &used), 2);
        if (line == 1) column += 9;
        std::string want = std::to_string(line) + ":" + std::to_string(column) + ":" + message.substr(static_cast<size_t>(used));
        every_way("{\"k\": 2} " + json + " 7", [&](const fed &f, const char *how) {
            SCOPED_TRACE(how);
            EXPECT_EQ(f.o, untrepix::outcome::invalid);
            EXPECT_EQ(f.where, want);
            EXPECT_EQ(f.out, "d1:ki2ee");
        }, true);
        if (::testing::Test::HasFailure()) return;
    }
}

std::string mutated(std::string s, std::mt19937_64 &rng) {
    static const char alphabet[] = "[]{}\",:0123456789-+.eE \n\t\\uxabfdDnrt/\x01\x7f\xc3\xa9\xed\xa0\xff";
    for (int k = 1 + static_cast<int>(rng() % 3); k > 0; --k) {
        size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        char c = alphabet[rng() % (sizeof alphabet - 1)];
        switch (rng() % 3) {
        case 0: s.insert(at, 1, c); break;
        case 1:
            if (at < s.size()) s.erase(at, 1);
            break;
        default:
            if (at < s.size()) s[at] = c;
        }
    }
    return s;
}

TEST(JsonReader, AgreesWithPythonsJson) {
    // The interpreter that the build found; without it this is a failure, not
    // a weaker suite that says nothing.
    ASSERT_EQ(std::system("'" PYTHON3 "' -c '' 2>/dev/null"), 0) << "no " PYTHON3 " to run the reference";
    random_bencode::generator gen(43);
    std::mt19937_64 rng(47);
    std::vector<std::string> inputs;
    for (int i = 0; i < 3000; ++i) {
        std::string lines;
        for (int k = static_cast<int>(rng() % 3); k >= 0; --k) {
            decoded d = decode(gen.value(3));
            lines += text_of(d.value.get()) + (rng() % 2 ? "\n" : " ");
        }
        inputs.push_back(i % 4 == 0 ? lines : mutated(lines, rng));
    }
    std::string framed;
    for (const auto &in : inputs) framed += std::to_string(in.size()) + "\n" + in;
    char path[] = "/tmp/json-reader-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::ofstream(path, std::ios::binary) << framed;
    std::string results = output_of("'" PYTHON3 "' " JSON_REFERENCE " < " + std::string(path));
    unlink(path);

    size_t at = 0, refused = 0;
    for (const auto &in : inputs) {
        SCOPED_TRACE(in);
        size_t nl = results.find('\n', at);
        ASSERT_NE(nl, std::string::npos) << "the reference stopped early";
        int want_refused = 0;
        size_t want_len = 0;
        ASSERT_EQ(std::sscanf(results.c_str() + at, "%d %zu", &want_refused, &want_len), 2);
        std::string want = results.substr(nl + 1, want_len);
        at = nl + 1 + want_len;
        converted got = convert(in);
        EXPECT_EQ(got.refused, want_refused != 0);
        EXPECT_TRUE(got.out == want) << "got " << got.out << "\nwant " << want;
        refused += got.refused;
    }
    // Both outcomes are well represented.
    EXPECT_GT(refused, inputs.size() / 4);
    EXPECT_LT(refused, inputs.size() * 9 / 10);
}

}  // namespace
