// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library_helpers.hpp"

namespace {

constexpr size_t million = 1000000;

TEST(Deep, ListNestedAMillionLevels) {
    std::string bytes = std::string(million, 'l') + std::string(million, 'e');
    decoded d = decode(bytes);
    ASSERT_NE(d.value, nullptr);
    EXPECT_EQ(d.off, 2 * million);
    std::string text = text_of(d.value.get());
    EXPECT_EQ(text, std::string(million, '[') + std::string(million, ']'));
    d.value.reset();

    // A missing last 'e' is only incomplete; a stray byte deep inside is
    // reported at its place.
    EXPECT_EQ(decode(std::string_view(bytes).substr(0, bytes.size() - 1)).error, QDL_ERR_INCOMPLETE);
    bytes[million] = 'x';
    decoded bad = decode(bytes);
    EXPECT_EQ(bad.error, QDL_ERR_INVALID);
    EXPECT_EQ(bad.off, million);
}

TEST(Deep, DictionariesNestedAMillionLevels) {
    std::string bytes;
    for (size_t i = 0; i < million; ++i) bytes += "d1:k";
    bytes += "i7e" + std::string(million, 'e');
    decoded d = decode(bytes);
    ASSERT_NE(d.value, nullptr);
    std::string text = text_of(d.value.get());
    std::string expected;
    for (size_t i = 0; i < million; ++i) expected += "{\"k\": ";
    expected += "7" + std::string(million, '}');
    EXPECT_EQ(text, expected);
}

// Lists and dictionaries mixed at random, deeper than the printer keeps on
// the machine stack, each with an item after its nested one: every closing
// bracket and every separator after it depends on what the container
// around it is.
TEST(Deep, MixedNestingKnowsEachLevelOnTheWayOut) {
    constexpr size_t depth = 100000;
    std::vector<bool> dict(depth);
    uint64_t x = 88172645463325252u;
    for (size_t i = 0; i < depth; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        dict[i] = x & 1;
    }
    std::string bytes, text;
    for (size_t i = 0; i < depth; ++i) {
        bytes += dict[i] ? "d1:k" : "l";
        text += dict[i] ? "{\"k\": " : "[";
    }
    bytes += "i1e";
    text += "1";
    for (size_t i = depth; i-- > 0;) {
        bytes += dict[i] ? "1:zi3ee" : "i2ee";
        text += dict[i] ? ", \"z\": 3}" : ", 2]";
    }
    decoded d = decode(bytes);
    ASSERT_NE(d.value, nullptr);
    EXPECT_TRUE(text_of(d.value.get()) == text);
}

// Each depth from a few dozen levels to past where the decoder stops
// writing a value's text as it reads it and leaves the value to its general
// loop: lists and dictionaries in turn, each with an item after its nested
// one, so that every level must know its own kind on the way out.
TEST(Deep, EveryDepthAroundSixtyFourLevelsPrintsWhole) {
    for (size_t depth = 50; depth <= 70; ++depth) {
        std::string bytes, text;
        for (size_t i = 0; i < depth; ++i) {
            bytes += i % 3 == 1 ? "d1:k" : "l";
            text += i % 3 == 1 ? "{\"k\": " : "[";
        }
        bytes += "i1e";
        text += "1";
        for (size_t i = depth; i-- > 0;) {
            bytes += i % 3 == 1 ? "1:zi3ee" : "i2ee";
            text += i % 3 == 1 ? ", \"z\": 3}" : ", 2]";
        }
        decoded d = decode(bytes);
        ASSERT_NE(d.value, nullptr) << depth;
        EXPECT_EQ(d.off, bytes.size()) << depth;
        EXPECT_EQ(text_of(d.value.get()), text) << depth;
    }
}

TEST(Deep, IntegerOfAHundredThousandDigits) {
    std::string digits(100000, '7');
    digits[0] = '-';
    digits[1] = '9';
    decoded d = decode("i" + digits + "e");
    ASSERT_NE(d.value, nullptr);
    EXPECT_EQ(text_of(d.value.get()), digits);
}

// A length of up to 7 digits is read from one word, a longer one digit by
// digit, in the decoder and the printer alike: the token after a string on
// either side of that border must still be found in its place.
TEST(Deep, StringsOnEitherSideOfTheLongLengthsKeepTheTokensAfterThem) {
    for (size_t len : {size_t{9999999}, size_t{10000000}}) {
        std::string bytes = "l" + std::to_string(len) + ":";
        size_t payload_at = bytes.size();
        bytes.resize(payload_at + len, 'x');
        bytes += "i7ee";
        decoded d = decode(bytes);
        ASSERT_NE(d.value, nullptr) << len;
        EXPECT_EQ(d.off, bytes.size());
        std::string text = text_of(d.value.get());
        ASSERT_EQ(text.size(), len + 7) << len;  // ["...", 7]
        EXPECT_EQ(text.substr(0, 3), "[\"x");
        EXPECT_EQ(text.substr(text.size() - 6), "x\", 7]");
        EXPECT_EQ(text.find_first_not_of('x', 2), len + 2);
        // One byte short of the payload: incomplete, and the end is known.
        decoded cut = decode(std::string_view(bytes).substr(0, payload_at + len - 1));
        EXPECT_EQ(cut.error, QDL_ERR_INCOMPLETE);
        EXPECT_EQ(cut.off, payload_at + len);
    }
}

}  // namespace
