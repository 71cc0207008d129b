// SPDX-License-Identifier: BSD-2-Clause
// qdl_parse and qdl_parse_more against qdl_decode2, whose answers they must
// give in every case, and qdl_invalid_reason at the places the decoders
// refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "library_helpers.hpp"
#include "quandrel.h"
#include "quandrel.hpp"
#include "random_bencode.hpp"

using namespace std::string_literals;

namespace {

decoded parse(std::string_view bytes) {
    decoded d{nullptr, 0, -1};
    d.value.reset(qdl_parse(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), &d.off, &d.error));
    return d;
}

// qdl_parse_more fed the bytes in pieces of step (the last one shorter), as
// a stream is: the answer once all of them have come, and every answer
// before it must be incomplete with an offset no further than where the
// answer can change.
decoded parse_in_pieces(const std::string &bytes, size_t step) {
    qdl_decoder *dec = qdl_decoder_new();
    decoded d{nullptr, 0, -1};
    for (size_t n = std::min(step, bytes.size());; n = std::min(n + step, bytes.size())) {
        d.error = -1;
        d.value.reset(qdl_parse_more(dec, bytes.data(), n, &d.off, &d.error));
        if (n == bytes.size() || d.value || d.error != QDL_ERR_INCOMPLETE) break;
    }
    qdl_decoder_free(dec);
    return d;
}

void expect_same(const decoded &want, const decoded &got, const std::string &bytes) {
    ASSERT_EQ(want.value != nullptr, got.value != nullptr) << "error " << got.error << " at " << got.off;
    EXPECT_EQ(want.off, got.off);
    if (!want.value) {
        EXPECT_EQ(want.error, got.error);
        return;
    }
    uint64_t n = 0;
    const unsigned char *b = qdl_bytes(got.value.get(), &n);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(b), n), bytes.substr(0, want.off));
    EXPECT_EQ(text_of(got.value.get()), text_of(want.value.get()));
}

// Every beginning of random values, whole, cut short, with a byte changed
// and with more after them: qdl_parse at once and qdl_parse_more one byte at
// a time and in larger pieces answer as qdl_decode2.
TEST(Parse, AnswersAsDecode2) {
    random_bencode::generator gen(33);
    const char changes[] = {'x', 'e', '0', '-', ':', 'i', 'l', 'd', '9'};
    for (int round = 0; round < 300; ++round) {
        std::string v = gen.value(round % 7);
        std::vector<std::string> inputs{v, v + "i1e", v + "x"};
        for (size_t cut = 0; cut < v.size(); ++cut) inputs.push_back(v.substr(0, cut));
        for (int k = 0; k < 6 && !v.empty(); ++k) {
            std::string w = v;
            w[static_cast<size_t>(gen.pick(0, static_cast<int>(v.size()) - 1))] = changes[gen.pick(0, 8)];
            inputs.push_back(w);
        }
        for (const std::string &in : inputs) {
            SCOPED_TRACE(in);
            decoded want = decode(in);
            expect_same(want, parse(in), in);
            expect_same(want, parse_in_pieces(in, 1), in);
            expect_same(want, parse_in_pieces(in, 7), in);
        }
    }
}

// Beyond the walk that takes small values: nesting past its depth, a long
// integer, a string longer than the bytes at hand, a list longer than the
// walk goes, and a million levels,
// which must neither recurse nor lose the depth that printing needs.
TEST(Parse, ValuesLeftToTheGeneralLoop) {
    const std::string deep = std::string(70, 'l') + "i1e" + std::string(70, 'e');
    std::vector<std::string> cases = {
        deep, deep.substr(0, 100), "i" + std::string(5000, '7') + "e", "5:ab", "18446744073709551616:",
        std::string(70, 'd') + "1:x",
    };
    std::string long_list = "l";
    for (int i = 0; i < 10000; ++i) long_list += "i1234" + std::to_string(i % 10) + "e";
    cases.push_back(long_list + "e");
    for (const std::string &in : cases) {
        SCOPED_TRACE(in.substr(0, 80));
        expect_same(decode(in), parse(in), in);
        expect_same(decode(in), parse_in_pieces(in, 3), in);
    }
    const size_t levels = 1000000;
    std::string huge = std::string(levels, 'l') + std::string(levels, 'e');
    decoded d = parse(huge);
    ASSERT_NE(d.value, nullptr);
    EXPECT_EQ(d.off, huge.size());
    std::string text = text_of(d.value.get());
    EXPECT_EQ(text, std::string(levels, '[') + std::string(levels, ']'));
}

struct reason_case {
    std::string bytes;
    uint64_t off;
    const char *reason;
};

TEST(InvalidReason, NamesWhatTheGrammarWanted) {
    const char *const no_value = "no value begins with this byte";
    const char *const digit = "a digit was expected";
    const char *const zero = "a number may not start with 0";
    const char *const minus_zero = "an integer may not be -0";
    const char *const too_long = "a string length past 2^64 - 1";
    const char *const key = "a dictionary key must be a byte string";
    const char *const colon = "a ':' was expected after the length";
    const char *const end = "an 'e' was expected after the digits";
    const reason_case cases[] = {
        {"x", 0, no_value},
        {"e", 0, no_value},
        {"l1:ax", 4, no_value},
        {"d1:ae", 4, no_value},
        {"d1:a1:bi1ee", 7, key},
        {"ie", 1, digit},
        {"i+1e", 1, digit},
        {"i-e", 2, digit},
        {"i--1e", 2, digit},
        {"i03e", 2, zero},
        {"i00e", 2, zero},
        {"03:abc", 1, zero},
        {"l00:e", 2, zero},
        {"i-0e", 2, minus_zero},
        {"18446744073709551616:", 19, too_long},
        {"li1e99999999999999999999:", 23, too_long},
        {"di1ei2ee", 1, key},
        {"dle", 1, key},
        {"d1:ad1:bl4:spamdxe", 16, key},
        {"1x", 1, colon},
        {"0x", 1, colon},
        {"l1x:abcdefghije", 2, colon},
        {"i1x", 2, end},
        {"i1.5e", 2, end},
        {"i0x", 2, end},
        {"ld1:ai-12345678901234567890xe", 27, end},
        {std::string(100, 'l') + "x", 100, no_value},
        {std::string(100, 'd') + "x", 1, key},
        {"l" + std::string(100, 'l') + std::string(100, 'e') + "d1:ai1e" + "x", 208, key},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        decoded d = decode(c.bytes);
        ASSERT_EQ(d.value, nullptr);
        ASSERT_EQ(d.error, QDL_ERR_INVALID);
        ASSERT_EQ(d.off, c.off);
        EXPECT_STREQ(qdl_invalid_reason(c.bytes.data(), c.bytes.size(), c.off), c.reason);
    }
}

// Places that are not refusals get one text; none of them reads past the
// bytes it is given (the sanitizer run watches).
TEST(InvalidReason, OtherPlacesSaySo) {
    const char *const not_refused = qdl_invalid_reason("i1e", 3, 1);
    const reason_case cases[] = {
        {"i1e", 0, nullptr}, {"i1e", 3, nullptr}, {"i1e", 99, nullptr},  {"4:abxd", 4, nullptr},
        {"i1ex", 3, nullptr}, {"l1:ax", 3, nullptr}, {"5:ab", 4, nullptr}, {"", 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        std::vector<char> exact(c.bytes.begin(), c.bytes.end());
        EXPECT_STREQ(qdl_invalid_reason(exact.empty() ? nullptr : exact.data(), exact.size(), c.off), not_refused);
    }
    EXPECT_NE(std::strstr(not_refused, "not refused"), nullptr);
}

TEST(Parse, CppWrappers) {
    std::uint64_t off = 0;
    std::int32_t error = -1;
    quandrel::value v = quandrel::value::parse("d4:infod4:name1:xee", &off, &error);
    ASSERT_TRUE(v);
    EXPECT_EQ(off, 19u);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(v["info"]["name"].as_string().value_or(""), "x");
    EXPECT_EQ(v["info"].bytes(), "d4:name1:xe");
    quandrel::value bad = quandrel::value::parse("i03e", &off, &error);
    EXPECT_FALSE(bad);
    EXPECT_EQ(error, QDL_ERR_INVALID);
    EXPECT_EQ(quandrel::invalid_reason("i03e", off), "a number may not start with 0");
}

}  // namespace
