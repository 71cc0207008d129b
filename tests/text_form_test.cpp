#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "library_helpers.hpp"
#include "support/random_bencode.hpp"
#include "support/text_form.hpp"

using namespace std::string_literals;

namespace {

std::string bencode_string(const std::string &s) { return std::to_string(s.size()) + ":" + s; }

std::string printed_string(const std::string &payload) {
    decoded d = decode(bencode_string(payload));
    if (!d.value) return "<decode failed>";
    return text_of(d.value.get());
}

TEST(TextForm, EveryEscapeClass) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain ASCII ~!", R"("plain ASCII ~!")"},
        {"\"", R"("\"")"},
        {"\\", R"("\\")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {"\0"s, R"("\u0000")"},
        {"\x01\x0b\x1b\x1f", R"("\u0001\u000b\u001b\u001f")"},
        {"\x7f", R"("\u007f")"},
        // well-formed UTF-8 of each length is copied
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
        {"\xc2\xa0\xef\xbf\xbf\xf4\x8f\xbf\xbf", "\"\xc2\xa0\xef\xbf\xbf\xf4\x8f\xbf\xbf\""},
        // C1 controls
        {"\xc2\x80\xc2\x9f", R"("\u0080\u009f")"},
        // bytes outside any well-formed sequence
        {"\xff\xfe\xf5\x80", R"("\xff\xfe\xf5\x80")"},
        {"\xc0\x80", R"("\xc0\x80")"},                  // overlong
        {"\xe0\x80\x80", R"("\xe0\x80\x80")"},          // overlong
        {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate
        {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
        {"\xe2\x82", R"("\xe2\x82")"},                  // cut short at the end
        {"\xe2\x82" "A", R"("\xe2\x82A")"},             // cut short by ASCII
        {"\xc2", R"("\xc2")"},
        // long runs across the word-at-a-time path, with an escape inside
        {"abcdefghijklmnopqr\"stuvwxyz0123456789", R"("abcdefghijklmnopqr\"stuvwxyz0123456789")"},
        {"0123456789abcdef\n0123456789abcdef\xc3\xa9", "\"0123456789abcdef\\n0123456789abcdef\xc3\xa9\""},
    };
    for (const auto &[payload, text] : cases) {
        SCOPED_TRACE(payload);
        EXPECT_EQ(printed_string(payload), text);
    }
}

// A payload that starts binary is escaped 8 bytes at a time; the sequences
// after its start must come out the same wherever they fall in those words,
// across two of them included, and a lead byte at the very end stays alone.
TEST(TextForm, SequencesAnywhereInABinaryPayload) {
    for (size_t skip = 0; skip < 16; ++skip) {
        SCOPED_TRACE(skip);
        std::string payload = std::string(16 + skip, '\xfe') + "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xc2\x85\xc3";
        std::string expected = "[\"";
        for (size_t i = 0; i < 16 + skip; ++i) expected += "\\xfe";
        expected += "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\\u0085\\xc3\"]";
        decoded d = decode("l" + bencode_string(payload) + "e");
        ASSERT_NE(d.value, nullptr);
        EXPECT_EQ(text_of(d.value.get()), expected);
    }
}

TEST(TextForm, KeysAreEscapedLikeStrings) {
    decoded d = decode("d2:\n\xff" "i1ee");
    ASSERT_NE(d.value, nullptr);
    EXPECT_EQ(text_of(d.value.get()), R"({"\n\xff": 1})");
}

TEST(TextForm, NoRawControlOrNewlineInAnyByteString) {
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    std::string text = printed_string(all);
    for (unsigned char c : text) EXPECT_FALSE(c < 0x20 || c == 0x7f) << int(c);
    EXPECT_EQ(text_form::to_bencode(text), bencode_string(all));
}

// Random values go through decode, print, the independent reader, and back
// to the same bytes. Lines without \x must be JSON; they are checked by
// Python's strict parser when it is on the machine.
TEST(TextForm, RandomValuesRoundTrip) {
    random_bencode::generator gen(20261218);
    std::string json_lines;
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
        if (text.find("\\x") == std::string::npos) json_lines += text + "\n";
    }
    ASSERT_GT(json_lines.size(), 1000u);

    if (std::system("python3 -c '' 2>/dev/null") != 0) GTEST_SKIP() << "no python3 to check JSON";
    char path[] = "/tmp/quandrel-json-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::ofstream(path, std::ios::binary) << json_lines;
    std::string cmd = "python3 -c 'import json,sys\n"
                      "for n, l in enumerate(open(sys.argv[1], encoding=\"utf-8\", errors=\"strict\")):\n"
                      "    json.loads(l)\n' ";
    int rc = std::system((cmd + path).c_str());
    close(fd);
    unlink(path);
    EXPECT_EQ(rc, 0) << "a line without \\x is not valid JSON";
}

}  // namespace
