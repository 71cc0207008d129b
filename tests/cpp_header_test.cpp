// SPDX-License-Identifier: BSD-2-Clause
// The C++ header's decoder fed a stream in pieces, and its writer's
// building calls: a torrent in a few lines, and the first error kept once.
// What the header refuses at compile time is checked apart, by compiling
// snippets (tests/cpp_header/).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "quandrel.hpp"
#include "random_bencode.hpp"

using namespace std::string_literals;

namespace {

// A lookup compiles on a value in a variable and not on a temporary one.
template <typename T, typename = void>
struct can_look_up : std::false_type {};
template <typename T>
struct can_look_up<T, std::void_t<decltype(std::declval<T>()["info"])>> : std::true_type {};
static_assert(can_look_up<quandrel::value &>::value && can_look_up<const quandrel::value &>::value);
static_assert(!can_look_up<quandrel::value>::value && !can_look_up<const quandrel::value &&>::value);
static_assert(can_look_up<quandrel::node>::value, "a node is a view, and may be a temporary");

// Every value of a stream, whatever the pieces it is fed in, comes out once
// and whole, in order; the bytes after the last value stay held.
TEST(CxxDecoder, GivesEachValueOfAStreamFedInPieces) {
    random_bencode::generator gen(61);
    std::mt19937_64 rng(67);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::string> values;
        std::string stream;
        for (int k = 0; k < 5; ++k) stream += values.emplace_back(gen.value(3));
        const std::string tail = round % 2 ? "" : "l4:sp";  // a value cut short
        stream += tail;
        SCOPED_TRACE(stream);

        quandrel::decoder d;
        ASSERT_TRUE(d);
        std::vector<std::string> got;
        for (size_t at = 0; at < stream.size();) {
            // Pieces of 1 to 16 bytes, so that values and their parts are cut
            // everywhere: in a length, in an integer, in a string's bytes.
            size_t n = std::min<size_t>(stream.size() - at, 1 + rng() % 16);
            ASSERT_EQ(d.feed(std::string_view(stream).substr(at, n)), 0);
            at += n;
            while (quandrel::value v = d.next()) {
                EXPECT_EQ(d.error(), 0);
                EXPECT_EQ(d.offset(), v.bytes().size());
                got.emplace_back(v.bytes());
            }
            ASSERT_EQ(d.error(), QDL_ERR_INCOMPLETE);
        }
        EXPECT_EQ(got, values);
        EXPECT_EQ(d.held(), tail);
    }
}

// A refused value: its place in what is held, the same answer until a reset,
// and a decoder that starts afresh after it.
TEST(CxxDecoder, RefusesAtThePlaceAndStartsAfreshAfterAReset) {
    quandrel::decoder d;
    ASSERT_EQ(d.feed("i1ed1:a"), 0);
    quandrel::value first = d.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first.bytes(), "i1e");
    EXPECT_FALSE(d.next());
    EXPECT_EQ(d.error(), QDL_ERR_INCOMPLETE);
    ASSERT_EQ(d.feed("xe"), 0);  // a value where 'x' is
    for (int again = 0; again < 2; ++again) {
        EXPECT_FALSE(d.next());
        EXPECT_EQ(d.error(), QDL_ERR_INVALID);
        EXPECT_EQ(d.offset(), 4u);
        EXPECT_EQ(d.held(), "d1:axe");
    }
    d.reset();
    EXPECT_EQ(d.held(), "");
    ASSERT_EQ(d.feed("5:ab"), 0);
    EXPECT_FALSE(d.next());
    EXPECT_EQ(d.offset(), 7u);  // the end of the string's announced bytes
    ASSERT_EQ(d.feed("cde"), 0);
    quandrel::value v = d.next();
    ASSERT_TRUE(v);
    EXPECT_EQ(v.root().as_string(), "abcde");

    // A moved decoder goes on where it was; the one moved from holds nothing.
    ASSERT_EQ(d.feed("li7"), 0);
    EXPECT_FALSE(d.next());
    quandrel::decoder moved(std::move(d));
    EXPECT_EQ(moved.held(), "li7");
    ASSERT_EQ(moved.feed("ee"), 0);
    quandrel::value list = moved.next();
    ASSERT_TRUE(list);
    EXPECT_EQ(list.root().at(0).as_int64(), 7);
}

TEST(CxxWriter, BuildsATorrentInAFewLines) {
    quandrel::value old = quandrel::value::decode("d4:infod4:name1:x6:lengthi1eee");
    ASSERT_TRUE(old);
    const std::vector<std::vector<std::string>> tiers = {{"udp://a:1", "udp://b:2"}, {"http://c/announce"}};

    quandrel::writer w(quandrel::writer::sort_keys);
    {
        auto torrent = w.dict();
        w.pair("info", old["info"]);  // kept byte for byte, unsorted as it is
        w.pair("creation date", 1700000000);
        w.pair("announce", tiers[0][0]);
        {
            auto list = w.list("announce-list");
            for (const auto &tier : tiers) {
                auto urls = w.list();
                for (const auto &url : tier) w.item(url);
            }
        }
        w.pair("size", UINT64_MAX);
        w.pair("offset", INT64_MIN);
        w.pair("piece", std::uint8_t{200});
        w.pair("nul", "a\0b"s);
    }
    ASSERT_EQ(w.error(), 0) << quandrel::error_text(w.error());
    EXPECT_EQ(w.data(),
              "d8:announce9:udp://a:113:announce-listll9:udp://a:19:udp://b:2el17:http://c/announceee"
              "13:creation datei1700000000e4:infod4:name1:x6:lengthi1ee3:nul3:a\0b"
              "6:offseti-9223372036854775808e5:piecei200e4:sizei18446744073709551615ee"s);
}

// After the first refused building call nothing more is written, the open
// containers are not closed, and error() still tells that first error.
TEST(CxxWriter, StopsAtTheFirstErrorAndKeepsIt) {
    struct refusal {
        const char *what;
        std::uint32_t flags;
        void (*build)(quandrel::writer &);
        std::int32_t error;
        std::string data;  // what stays written
    };
    const refusal cases[] = {
        {"an integer for a key", 0,
         [](quandrel::writer &w) {
             w.item(1);
             auto d = w.dict();
             w.item(2);  // STATE; the string after it would be a fine key
             w.pair("a", 3);
         },
         QDL_ERR_STATE, "i1e"},
        {"a repeated key, found at the end", quandrel::writer::sort_keys,
         [](quandrel::writer &w) {
             {
                 auto d = w.dict();
                 w.pair("b", 1);
                 w.pair("a", 2);
                 w.pair("b", 3);
             }  // DUPLICATE here, and the dictionary stays open
             w.item("after");
         },
         QDL_ERR_DUPLICATE, ""},
        {"a key out of order, then a repeated one", quandrel::writer::check_order,
         [](quandrel::writer &w) {
             auto d = w.dict();
             w.pair("b", 1);
             w.pair("a", 2);  // UNSORTED
             w.pair("b", 3);  // would be DUPLICATE
         },
         QDL_ERR_UNSORTED, ""},
        {"a writer that could not be made", 3,
         [](quandrel::writer &w) {
             auto d = w.list();
             w.item(1);
         },
         QDL_ERR_NOMEM, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        quandrel::writer w(c.flags);
        c.build(w);
        EXPECT_EQ(w.error(), c.error);
        EXPECT_EQ(w.data(), c.data);
        if (!w) continue;
        w.reset();  // and the error goes with it
        EXPECT_EQ(w.error(), 0);
        w.item("ok");
        EXPECT_EQ(w.error(), 0);
        EXPECT_EQ(w.data(), "2:ok");
    }
}

}  // namespace
