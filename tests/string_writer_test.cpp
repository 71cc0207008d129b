// SPDX-License-Identifier: BSD-2-Clause
// Every string writer that this machine runs gives the bytes of the
// portable one, alone and inside whole values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "quandrel.h"
#include "random_bencode.hpp"
#include "printing/string_writers.hpp"
#include "value.hpp"

namespace {

struct chosen_for_test {
    explicit chosen_for_test(qdl::string_writer w) { qdl::choose_string_writer(w); }
    ~chosen_for_test() { qdl::choose_string_writer(nullptr); }
};

// The random pieces, alone, behind a plain run that moves them across the
// writers' block borders, or repeated into strings of a few blocks.
std::string random_payload(random_bencode::generator &g) {
    std::string s = g.bytes();
    switch (g.pick(0, 3)) {
    case 0: return std::string(static_cast<size_t>(g.pick(0, 70)), 'p') + s;
    case 1: {
        std::string r;
        for (int k = g.pick(1, 12); k > 0; --k) r += s;
        return r;
    }
    default: return s;
    }
}

TEST(StringWriters, EachGivesThePortableBytes) {
    qdl::writer_list writers = qdl::runnable_string_writers();
    if (writers.count < 2) GTEST_SKIP() << "only the portable writer runs on this machine";
    random_bencode::generator g(11);
    for (int round = 0; round < 40000; ++round) {
        std::string payload = random_payload(g);
        // Laid out as in a value: some bytes before (any alignment), the
        // spare zeros after.
        size_t before = static_cast<size_t>(g.pick(0, 31));
        std::string held(before, 'x');
        held += payload;
        held.append(qdl::spare_bytes, '\0');
        const auto *s = reinterpret_cast<const unsigned char *>(held.data()) + before;
        size_t n = payload.size();
        std::string want(2 * n + 2 + qdl::text_spare, '\0');
        uint64_t want_len = qdl::write_string_portable(s, n, want.data());
        ASSERT_EQ(want_len, qdl::measure_string(s, n));
        for (size_t i = 1; i < writers.count; ++i) {
            std::string got(2 * n + 2 + qdl::text_spare, '\0');
            uint64_t got_len = writers.items[i](s, n, got.data());
            ASSERT_EQ(got.substr(0, got_len), want.substr(0, want_len))
                << "writer " << i << " on " << ::testing::PrintToString(payload);
        }
    }
}

// The text of a value printed from its bytes, as a large value's always
// is, whether or not the decoder wrote it as it read the value.
std::string printed_from_bytes(const qdl_value *v) {
    qdl_value bytes_only = *v;
    bytes_only.text = nullptr;
    char *t = qdl_print(&bytes_only);
    std::string s = t ? t : "<print failed>";
    free(t);
    return s;
}

// A string whose text is known without any writer: plain ASCII, with a
// quote, a backslash and a two-byte character now and then, of every length
// around a few blocks. The writers copy the plain runs a word or a vector at
// a time, and the copy must keep the bytes in the order memory holds them,
// whatever the machine's byte order; each writer, the walk and the printer
// are held to the text itself, not to one another.
TEST(StringWriters, LongTextComesOutInItsOwnOrder) {
    const std::string source = "http://tracker.example.org:6969/announce?info=\"x\"&path=C:\\t\xc3\xa9st/";
    qdl::writer_list writers = qdl::runnable_string_writers();
    for (size_t n = 1; n <= 3 * source.size(); ++n) {
        std::string payload, want;
        for (size_t i = 0; payload.size() < n; ++i) {
            char c = source[i % source.size()];
            if (static_cast<unsigned char>(c) == 0xc3 && payload.size() + 2 > n) c = 'z';
            payload += c;
            if (c == '"' || c == '\\') want += '\\';
            want += c;
            if (static_cast<unsigned char>(c) == 0xc3) {
                payload += source[++i % source.size()];
                want += payload.back();
            }
        }
        SCOPED_TRACE(payload);
        std::string held = payload;
        held.append(qdl::spare_bytes, '\0');
        const auto *s = reinterpret_cast<const unsigned char *>(held.data());
        std::string encoded = std::to_string(payload.size()) + ":" + payload;
        for (size_t w = 0; w < writers.count; ++w) {
            std::string got(2 * payload.size() + 2 + qdl::text_spare, '\0');
            uint64_t len = writers.items[w](s, payload.size(), got.data());
            ASSERT_EQ(got.substr(0, len), want) << "writer " << w;
            chosen_for_test chosen(writers.items[w]);
            uint64_t off = 0;
            int32_t error = 0;
            qdl_value *v = qdl_decode2(encoded.data(), encoded.size(), &off, &error);
            ASSERT_NE(v, nullptr);
            char *t = qdl_print(v);
            std::string as_decoded = t ? t : "<print failed>";
            free(t);
            std::string from_bytes = printed_from_bytes(v);
            qdl_free(v);
            ASSERT_EQ(as_decoded, "\"" + want + "\"") << "writer " << w << ", as decoded";
            ASSERT_EQ(from_bytes, "\"" + want + "\"") << "writer " << w << ", from the bytes";
        }
    }
}

// A small value's text comes from the decoder's walk, with the writer
// chosen when it is decoded; a large value's from the printer. Each writer
// gives the portable printer's text both ways. The bytes after a value
// vary, so that its last strings are written both in place and from a copy
// near the end of the bytes.
TEST(StringWriters, WholeValuesPrintTheSameWithEach) {
    qdl::writer_list writers = qdl::runnable_string_writers();
    random_bencode::generator g(12);
    for (int round = 0; round < 3000; ++round) {
        std::string in = g.value();
        std::string held = in + g.bytes().substr(0, static_cast<size_t>(g.pick(0, 40)));
        SCOPED_TRACE(::testing::PrintToString(in));
        std::string want;
        for (size_t i = 0; i < writers.count; ++i) {
            chosen_for_test chosen(writers.items[i]);
            uint64_t off = 0;
            int32_t error = 0;
            qdl_value *v = qdl_decode2(held.data(), held.size(), &off, &error);
            ASSERT_NE(v, nullptr);
            ASSERT_EQ(off, in.size());
            ASSERT_NE(v->text, nullptr) << "a small value without its text";
            if (i == 0) want = printed_from_bytes(v);
            char *t = qdl_print(v);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t, want) << "writer " << i << ", as decoded";
            free(t);
            EXPECT_EQ(printed_from_bytes(v), want) << "writer " << i << ", from the bytes";
            qdl_free(v);
            // Cut in two, as a read may cut it: walked again whole once
            // the rest has come.
            qdl_decoder *dec = qdl_decoder_new();
            ASSERT_NE(dec, nullptr);
            size_t cut = static_cast<size_t>(g.pick(1, static_cast<int>(in.size())));
            v = qdl_decode_more(dec, held.data(), cut, &off, &error);
            if (!v) v = qdl_decode_more(dec, held.data(), held.size(), &off, &error);
            qdl_decoder_free(dec);
            ASSERT_NE(v, nullptr);
            ASSERT_EQ(off, in.size());
            if (cut < in.size() && 2 * cut <= held.size()) {
                EXPECT_NE(v->text, nullptr) << "cut at " << cut;
            }
            t = qdl_print(v);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t, want) << "writer " << i << ", cut at " << cut;
            free(t);
            qdl_free(v);
        }
    }
}

// A payload shorter than the hex prefix is tested for it with the byte
// after it, which can make "0" followed by 'x', or nothing followed by
// "0x", look like hex with no other byte to stop at: each prints as the
// text it is, with every writer, and reads nothing past the 32 bytes
// after the payload that the walk counts on (the bytes here end there).
TEST(StringWriters, AShortPayloadBeforeTheBytesOfTheHexPrefixIsText) {
    struct short_case {
        std::string value, after, text;
    } cases[] = {
        {"1:0", "x", "\"0\""},
        {"0:", "0x", "\"\""},
        {"l1:0e", "x", "[\"0\"]"},
    };
    qdl::writer_list writers = qdl::runnable_string_writers();
    for (const auto &c : cases) {
        for (size_t fill : {qdl::spare_bytes, qdl::spare_bytes + 1, qdl::spare_bytes + 40, size_t{0}}) {
            std::string held = c.value + c.after;
            // The value's payload ends fill bytes before the end of the
            // bytes, the last of them 0xff, which begins no UTF-8.
            held.resize(c.value.size() + std::max(fill, c.after.size()), '\xff');
            for (size_t i = 0; i < writers.count; ++i) {
                SCOPED_TRACE(c.value + " before " + std::to_string(held.size() - c.value.size()) +
                             " bytes, writer " + std::to_string(i));
                chosen_for_test chosen(writers.items[i]);
                std::unique_ptr<unsigned char[]> exact(new unsigned char[held.size()]);
                std::memcpy(exact.get(), held.data(), held.size());
                uint64_t off = 0;
                int32_t error = 0;
                qdl_value *v = qdl_decode2(exact.get(), held.size(), &off, &error);
                ASSERT_NE(v, nullptr);
                EXPECT_EQ(off, c.value.size());
                char *t = qdl_print(v);
                ASSERT_NE(t, nullptr);
                EXPECT_EQ(std::string(t), c.text);
                free(t);
                qdl_free(v);
            }
        }
    }
}

}  // namespace
