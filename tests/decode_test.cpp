// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "library_helpers.hpp"

using namespace std::string_literals;

namespace {

struct valid_case {
    std::string bytes;
    std::string text;
    uint64_t off;  // where the value ends; bytes after it are ignored
};

TEST(Decode, ValidValuesGiveTheirTextAndLength) {
    const valid_case cases[] = {
        {"i0e", "0", 3},
        {"i-12e", "-12", 5},
        {"i123456789012345678901234567890e", "123456789012345678901234567890", 32},
        {"0:", "\"\"", 2},
        {"4:spam", "\"spam\"", 6},
        {"le", "[]", 2},
        {"de", "{}", 2},
        {"d3:cow3:moo4:spaml1:a1:bee", R"({"cow": "moo", "spam": ["a", "b"]})", 26},
        {"li-3e0:3:\xff\x00" "ae"s, R"([-3, "", "0xff0061"])", 13},
        {"d1:b0:1:a0:e", R"({"b": "", "a": ""})", 12},  // input order kept
        {"d1:ai1e1:ai2ee", R"({"a": 1, "a": 2})", 14},  // repeats kept
        {"ldeleli0eee", "[{}, [], [0]]", 11},
        {"d1:ad1:bleee", R"({"a": {"b": []}})", 12},
        {"lli1eeli2eee", "[[1], [2]]", 12},
        {"i1ei2e", "1", 3},
        {"1:ai1e", "\"a\"", 3},
        {"d0:0:e", R"({"": ""})", 6},
        {"lee", "[]", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        decoded d = decode(c.bytes);
        ASSERT_NE(d.value, nullptr) << "error " << d.error << " at " << d.off;
        EXPECT_EQ(d.off, c.off);
        EXPECT_EQ(text_of(d.value.get()), c.text);
    }
}

struct error_case {
    std::string bytes;
    int32_t error;
    uint64_t off;
};

TEST(Decode, InvalidDataGivesTheFirstImpossibleByte) {
    const error_case cases[] = {
        {"x", QDL_ERR_INVALID, 0},
        {"e", QDL_ERR_INVALID, 0},
        {"i03e", QDL_ERR_INVALID, 2},
        {"i-0e", QDL_ERR_INVALID, 2},
        {"i00e", QDL_ERR_INVALID, 2},
        {"ie", QDL_ERR_INVALID, 1},
        {"i+1e", QDL_ERR_INVALID, 1},
        {"i-e", QDL_ERR_INVALID, 2},
        {"i--1e", QDL_ERR_INVALID, 2},
        {"i1x", QDL_ERR_INVALID, 2},
        {"i1.5e", QDL_ERR_INVALID, 2},
        {"03:abc", QDL_ERR_INVALID, 1},
        {"00:", QDL_ERR_INVALID, 1},
        {"-1:a", QDL_ERR_INVALID, 0},
        {"1x", QDL_ERR_INVALID, 1},
        {"1x:abcdefghijk", QDL_ERR_INVALID, 1},
        {"l1x:abcdefghije", QDL_ERR_INVALID, 2},
        {"di1ei2ee", QDL_ERR_INVALID, 1},
        {"dle", QDL_ERR_INVALID, 1},
        {"d1:ae", QDL_ERR_INVALID, 4},
        {"l1:ax", QDL_ERR_INVALID, 4},
        {"l-1e", QDL_ERR_INVALID, 1},
        {"18446744073709551616:", QDL_ERR_INVALID, 19},
        {"99999999999999999999:", QDL_ERR_INVALID, 19},
        {"d1:a", QDL_ERR_INCOMPLETE, 0},
        {std::string("\0", 1), QDL_ERR_INVALID, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        decoded d = decode(c.bytes);
        ASSERT_EQ(d.value, nullptr);
        EXPECT_EQ(d.error, c.error);
        if (c.error == QDL_ERR_INVALID) {
            EXPECT_EQ(d.off, c.off);
        }
    }
}

// Every proper beginning of a valid value is incomplete, never invalid, and
// the size it announces as needed is more than it has.
TEST(Decode, EveryProperBeginningIsIncomplete) {
    const std::string values[] = {
        "i0e", "i-12e", "i123e", "0:", "4:spam", "le", "de", "ldeleli0eee",
        "d3:cow3:moo4:spaml1:a1:bee", "li-3e0:3:\xff\x00" "ae"s,
        "d1:ad1:bd1:cli1ei2eeeee", "l10:0123456789e", "d0:de1:xlee",
    };
    for (const auto &v : values) {
        for (size_t n = 0; n < v.size(); ++n) {
            SCOPED_TRACE(v.substr(0, n));
            decoded d = decode(std::string_view(v).substr(0, n));
            ASSERT_EQ(d.value, nullptr);
            EXPECT_EQ(d.error, QDL_ERR_INCOMPLETE);
            EXPECT_GT(d.off, n);
            EXPECT_LE(d.off, v.size()) << "more needed than the value holds";
        }
        EXPECT_NE(decode(v).value, nullptr);
    }
}

// An incomplete answer names the least length at which it can change: the
// next byte, or the end of a payload whose length has been announced. The
// closing bytes that open containers owe never count, since the byte after
// what has come may already be invalid.
TEST(Decode, IncompleteTellsTheLeastLengthThatCanChangeTheAnswer) {
    const std::pair<std::string, uint64_t> cases[] = {
        {"", 1}, {"i", 2}, {"i12", 4}, {"i-", 3}, {"12", 3}, {"l", 2}, {"li1e", 5},
        {"d1:a", 5}, {"d3:key", 7}, {"3:", 5}, {"5:ab", 7}, {"ll5:ab", 9}, {"d5:ab", 8},
        {"18446744073709551615:xyz", UINT64_MAX},
    };
    for (const auto &[bytes, off] : cases) {
        SCOPED_TRACE(bytes);
        decoded d = decode(bytes);
        EXPECT_EQ(d.value, nullptr);
        EXPECT_EQ(d.error, QDL_ERR_INCOMPLETE);
        EXPECT_EQ(d.off, off);
    }
    // So a dictionary that ends after a key is seen at once, whatever came
    // before.
    std::string key_alone = "d5000:" + std::string(5000, 'a') + "e";
    decoded d = decode(key_alone);
    EXPECT_EQ(d.error, QDL_ERR_INVALID);
    EXPECT_EQ(d.off, 5006u);
}

TEST(Decode, ReadsNoByteBeyondTheLength) {
    // The byte past the end would make the value invalid if it were read.
    const std::string s = "i12ex";
    decoded d = decode(std::string_view(s).substr(0, 3));
    EXPECT_EQ(d.error, QDL_ERR_INCOMPLETE);
    d = decode(std::string_view(s).substr(0, 4));
    ASSERT_NE(d.value, nullptr);
    EXPECT_EQ(d.off, 4u);
}

TEST(Decode, ValueOutlivesItsBuffer) {
    std::string buf = "d4:name5:alice3:agei42ee";
    decoded d = decode(buf);
    ASSERT_NE(d.value, nullptr);
    buf.assign(buf.size(), 'x');
    EXPECT_EQ(text_of(d.value.get()), R"({"name": "alice", "age": 42})");
}

// Null is allowed, and ignored, by each call that releases: in a child, so
// that a release that reads through the pointer fails here, by its signal
// or the sanitizer's report, instead of taking the test program down.
TEST(Decode, NullIsFreed) {
    EXPECT_EXIT(
        {
            qdl_free(nullptr);
            qdl_decoder_free(nullptr);
            qdl_writer_free(nullptr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Library, TheLoadedVersionIsTheHeaders) { EXPECT_EQ(qdl_version(), static_cast<uint32_t>(QDL_VERSION)); }

}  // namespace

namespace {

// Values that cross the places where the decoder's arrays move to the heap
// (256 tokens, 64 open containers), and broken and unfinished ones.
const std::string cut_inputs[] = {
    "d3:cow3:moo4:spaml1:a1:bee", "li-3e0:3:\xff\x00" "ae"s, "ldeleli0eee", "i123e",
    "l" + std::string(200, 'l') + std::string(201, 'e'), "d1:ai1e1:bl10:0123456789ee",
    "l1:ax", "i03e", "di1ei2ee", "18446744073709551616:", "d1:ae", "i1ei2e", "l1:a", "5:ab",
    "li1234567890123456789012345678901234567890e2:abe", "i-98765432109876543210x", "i0", "i-0",
    "li0", "i12345678", "d3:keye", "li12ei3ei4ei5ei6ei7ee", "li123456789ei1ei-2e1:ai3ee",
};

// A decoder fed the bytes in two pieces, the second from another buffer,
// must answer as one decode of them all. It is never reset after an answer
// other than incomplete: it must start afresh by itself.
TEST(Decoder, AnswersAsOneDecodeForEveryCut) {
    qdl_decoder *dec = qdl_decoder_new();
    ASSERT_NE(dec, nullptr);
    for (const auto &in : cut_inputs) {
        decoded whole = decode(in);
        for (size_t cut = 0; cut <= in.size(); ++cut) {
            SCOPED_TRACE(in + " cut at " + std::to_string(cut));
            decoded got{nullptr, 0, -1};
            got.value.reset(qdl_decode_more(dec, in.data(), cut, &got.off, &got.error));
            if (!got.value && got.error == QDL_ERR_INCOMPLETE) {
                EXPECT_GT(got.off, cut);
                const std::string moved = in;
                got.error = -1;
                got.value.reset(qdl_decode_more(dec, moved.data(), moved.size(), &got.off, &got.error));
            }
            EXPECT_EQ(got.off, whole.off);
            if (whole.value) {
                ASSERT_NE(got.value, nullptr);
                EXPECT_EQ(text_of(got.value.get()), text_of(whole.value.get()));
            } else {
                EXPECT_EQ(got.value, nullptr);
                EXPECT_EQ(got.error, whole.error);
                if (got.error == QDL_ERR_INCOMPLETE) qdl_decoder_reset(dec);
            }
        }
    }
    qdl_decoder_free(dec);
    qdl_decoder_free(nullptr);
}

// The same, fed one byte more at each call, from every place: a decoder
// that goes on inside an integer or a string's length must still see each
// digit once and in order.
TEST(Decoder, AnswersAsOneDecodeWhenFedOneByteAtATime) {
    qdl_decoder *dec = qdl_decoder_new();
    ASSERT_NE(dec, nullptr);
    for (const auto &in : cut_inputs) {
        decoded whole = decode(in);
        for (size_t from = 0; from <= in.size(); ++from) {
            SCOPED_TRACE(in + " from " + std::to_string(from));
            decoded got{nullptr, 0, -1};
            size_t len = from;
            for (;; ++len) {
                got.value.reset(qdl_decode_more(dec, in.data(), len, &got.off, &got.error));
                if (got.value || got.error != QDL_ERR_INCOMPLETE || len == in.size()) break;
            }
            EXPECT_EQ(got.off, whole.off);
            EXPECT_EQ(got.value != nullptr, whole.value != nullptr);
            if (!whole.value) {
                EXPECT_EQ(got.error, whole.error);
                if (got.error == QDL_ERR_INCOMPLETE) qdl_decoder_reset(dec);
            }
        }
    }
    qdl_decoder_free(dec);
}

}  // namespace
