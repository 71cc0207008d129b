// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include <unistd.h>

#include "library_helpers.hpp"
#include "random_bencode.hpp"
#include "harness.hpp"

using namespace std::string_literals;

namespace {

using cli::options;

cli::result untrepix(const std::vector<std::string> &args, options opt = {}) {
    opt.program = cli::untrepix_path();
    return cli::run(args, opt);
}

cli::result untrepix_on(const std::string &input) {
    options opt;
    opt.input = input;
    return untrepix({}, opt);
}

// trepix's lines for a stream of values, and untrepix's bytes for them.
std::string there_and_back(const std::string &stream, const std::string &through = "") {
    cli::temp_dir dir;
    cli::write_file(dir.path("in"), stream);
    std::string cmd = "'" + cli::trepix_path() + "' '" + dir.path("in") + "'" + through + " | '" +
                      cli::untrepix_path() + "' > '" + dir.path("out") + "'";
    if (std::system(cmd.c_str()) != 0) return "<failed>";
    return cli::read_file(dir.path("out"));
}

// A refused input as a user meets it: the message names the place in the
// file, the values before it are written whole and nothing of it is. (The
// reader's tests hold every refusal and every form.)
TEST(Untrepix, RefusedInputSaysWhereAndWhy) {
    auto r = untrepix_on("[1, \"a\"]\n{\"k\": 2} [1, 2.5]");
    EXPECT_EQ(r.out, "li1e1:aed1:ki2ee");
    EXPECT_EQ(r.err, "untrepix: <stdin>:2:15: a number with a fraction or an exponent has no bencode form\n");
    EXPECT_EQ(r.status, 255);
}

// Random values of every kind there and back, once as trepix prints them
// and once through jq where it is installed, for values that jq keeps:
// integers within 2^53, keys that do not repeat, nesting under 256.
TEST(Untrepix, RandomValuesComeBackExactly) {
    random_bencode::generator gen(29, {300, false});
    std::string stream;
    for (int i = 0; i < 2000; ++i) stream += gen.value(i % 100 == 0 ? 12 : 4);
    stream += std::string(2000, 'l') + "i1ed0:0:e" + std::string(2000, 'e');
    EXPECT_TRUE(there_and_back(stream) == stream);

    if (std::system("jq --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no jq";
    random_bencode::generator kept(31, {15, true});
    std::string plain;
    for (int i = 0; i < 2000; ++i) plain += kept.value();
    EXPECT_TRUE(there_and_back(plain, " | jq -c .") == plain);
    EXPECT_TRUE(there_and_back(plain, " | jq .") == plain);
}

// The bundled torrent with a new tracker, edited with jq: a valid value
// whose info dictionary is byte for byte the original's.
TEST(Untrepix, ATorrentEditedWithJqKeepsItsInfoDictionary) {
    if (std::system("jq --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no jq";
    std::string original = cli::read_file(SAMPLE_TORRENT);
    std::string edited = there_and_back(original, " | jq -c '.announce = \"udp://tracker.example.org:1337\"'");
    decoded whole = decode(edited);
    ASSERT_NE(whole.value, nullptr);
    EXPECT_EQ(whole.off, edited.size());
    EXPECT_NE(edited.find("8:announce30:udp://tracker.example.org:1337"), std::string::npos);
    auto info = [](const std::string &torrent) {
        size_t at = torrent.find("4:infod");
        if (at == std::string::npos) return std::string("<no info>");
        decoded d = decode(std::string_view(torrent).substr(at + 6));
        return d.value ? torrent.substr(at + 6, d.off) : "<bad info>";
    };
    EXPECT_TRUE(info(edited) == info(original));
    EXPECT_GT(info(original).size(), 100u);
}

// A value in random pieces through a pipe comes out as from one piece; a
// million levels of nesting convert, with no recursion.
TEST(Untrepix, PiecesAndDepth) {
    random_bencode::generator gen(37);
    std::string stream;
    for (int i = 0; i < 300; ++i) stream += gen.value(6);
    cli::temp_dir dir;
    cli::write_file(dir.path("in"), stream);
    auto lines = cli::run({dir.path("in")});
    ASSERT_EQ(lines.status, 0);
    options opt;
    std::string text = lines.out;
    opt.feeder = cli::feed_in_pieces(text, {41, 1, 40, 0, 0, 32, std::chrono::microseconds(300)});
    auto r = untrepix({}, opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == stream);

    auto deep = untrepix_on(std::string(1000000, '[') + std::string(1000000, ']'));
    EXPECT_EQ(deep.status, 0);
    EXPECT_TRUE(deep.out == std::string(1000000, 'l') + std::string(1000000, 'e'));
}

// A value is written once its last byte has come, while the input stays
// open; a number at the top level waits for the byte after it.
TEST(Untrepix, EachValueIsWrittenWhenItEnds) {
    cli::live t({}, {}, cli::untrepix_path());
    std::string got;
    t.send("{\"a\": [1, \"0x00ff\"]}");
    ASSERT_TRUE(t.read_bytes(got, 14));
    EXPECT_TRUE(got == std::string("d1:ali1e2:\0\xff" "ee", 14));
    t.send("42");
    EXPECT_FALSE(t.read_bytes(got, 1, 200)) << "a number was written before it ended";
    t.send(" ");
    ASSERT_TRUE(t.read_bytes(got, 4));
    EXPECT_EQ(got, "i42e");
    EXPECT_EQ(t.wait(), 0);
}

// --sort-keys: every dictionary, at every level, in raw byte order of its
// keys (binary keys by their bytes, not by their hex), the rest exact.
TEST(Untrepix, SortKeysOrdersEveryDictionary) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"b": 1, "a": 2})", "d1:ai2e1:bi1ee"},
        {R"({"a": 1, "b": 2})", "d1:ai1e1:bi2ee"},
        {R"({})", "de"},
        {R"([{"y": {"d": 0, "c": [{"f": 1, "e": 2}]}, "x": "0x00"}])",
         "ld1:x1:\0" "1:yd1:cld1:ei2e1:fi1eee1:di0eeee"s},
        // By bytes: "a" (61) before "0xff" (FF), "ab" after its prefix "a",
        // and "é" (C3 A9) after "z".
        {R"({"0xff": 1, "é": 2, "z": 3, "ab": 4, "a": 5, "": 6})",
         "d0:i6e1:ai5e2:abi4e1:zi3e2:\xc3\xa9i2e1:\xffi1ee"},
        {"{\"k\": 1, \"0x6b00\": 2}", "d1:ki1e2:k\0i2ee"s},
    };
    for (const auto &[json, want] : cases) {
        SCOPED_TRACE(json);
        options opt;
        opt.input = json;
        auto r = untrepix({"--sort-keys"}, opt);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, want);
        EXPECT_EQ(r.err, "");
    }
}

// jq appends a key it sets at the end of an object; sorted, the torrent is
// canonical again, and its info dictionary, already sorted, keeps its
// bytes and so the info hash.
TEST(Untrepix, SortKeysMendsAKeyAppendedAtTheEnd) {
    auto line = cli::run({SAMPLE_TORRENT});
    ASSERT_EQ(line.status, 0);
    std::string edited = line.out.substr(0, line.out.rfind('}')) + ", \"announce-list\": [[\"udp://x\"]]}\n";
    options opt;
    opt.input = edited;
    std::string plain = untrepix({}, opt).out;
    std::string sorted = untrepix({"-s"}, opt).out;
    decoded p = decode(plain), s = decode(sorted);
    ASSERT_TRUE(p.value && s.value);
    uint64_t bad = 0;
    EXPECT_EQ(qdl_check_canonical(p.value.get(), 0, &bad), QDL_ERR_UNSORTED);
    EXPECT_EQ(qdl_check_canonical(s.value.get(), 0, &bad), 0);
    auto info_of = [](const decoded &d) {
        uint64_t info = qdl_dict_get(d.value.get(), 0, "info", 4), n;
        const unsigned char *b = qdl_bytes(d.value.get(), &n);
        return std::string(reinterpret_cast<const char *>(b) + info, qdl_span(d.value.get(), info));
    };
    std::string original = cli::read_file(SAMPLE_TORRENT);
    decoded o = decode(original);
    EXPECT_EQ(info_of(s), info_of(o));
    EXPECT_EQ(sorted.size(), plain.size());
    // What was canonical before comes out the same.
    opt.input = line.out;
    EXPECT_EQ(untrepix({"-s"}, opt).out, original);
}

// A repeated key has no sorted place: it is refused at the second key, in
// whichever dictionary and on whichever line it stands, after the values
// before it are written. Of several repeats, the first in input order is
// named, though a dictionary inside ends first.
TEST(Untrepix, SortKeysRefusesARepeatedKeyAtItsPlace) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"a": 1, "a": 2})", "1:10"},
        {"{\"b\": 1,\n  \"a\": {\"x\": 1, \"y\": {\"q\": 1, \"q\": 1}},\n \"b\": 2}", "2:31"},
        {"[{\"z\": 0, \"a\": 0, \"z\": 0, \"a\": 0}]", "1:19"},
        {R"({"0x61": 1, "a": 2})", "1:13"},
        {R"({"a": 1, "a": 2, "c": {"x": 1, "x": 2}})", "1:10"},
        {R"([{"a": 1, "a": 2, "b": [0, {"c": {"y": 0, "y": 0}}]}])", "1:11"},
        {R"({"a": {"m": 0, "m": 1, "n": {"z": 0, "z": 0}}, "a": 0})", "1:16"},
    };
    for (const auto &[json, place] : cases) {
        SCOPED_TRACE(json);
        options opt;
        opt.input = "[1] " + json + " 7";
        auto r = untrepix({"-s"}, opt);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "li1ee");
        // The refused value starts 4 bytes into its first line.
        unsigned long line = std::stoul(place), column = std::stoul(place.substr(place.find(':') + 1));
        if (line == 1) column += 4;
        EXPECT_EQ(r.err, "untrepix: <stdin>:" + std::to_string(line) + ":" + std::to_string(column) +
                             ": a repeated key cannot be sorted\n");
        // Without the option the repeats are kept, as given.
        EXPECT_EQ(untrepix({}, opt).status, 0);
    }
}

}  // namespace
