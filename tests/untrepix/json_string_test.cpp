// SPDX-License-Identifier: BSD-2-Clause
// The JSON reader's string part on its own: from the opening quote it
// stops just past the closing one, whatever the pieces, with the string's
// bencoding at its cursor, and places a refusal by the offsets it is given,
// a character cut between pieces too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_string.hpp"

using namespace std::string_literals;

namespace {

struct read_string {
    untrepix::json_string::step last{untrepix::json_string::step::more};
    std::string out;   // what the cursor holds
    std::string rest;  // the input after where it stopped
    untrepix::json_string::state s;
};

// input from its opening quote, in pieces that end at cuts, each in a buffer
// of its own; the first byte is at offset base of the input.
read_string read_in_pieces(const std::string &input, const std::vector<size_t> &cuts, uint64_t base) {
    using untrepix::json_string::step;
    untrepix::out_buffer buffer;
    untrepix::cursor to(buffer);
    read_string r;
    untrepix::json_string::state &s = r.s;
    size_t from = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        size_t upto = i < cuts.size() ? cuts[i] : input.size();
        std::vector<unsigned char> piece(input.begin() + static_cast<ptrdiff_t>(from), input.begin() + static_cast<ptrdiff_t>(upto));
        const unsigned char *b = piece.data(), *end = b + piece.size();
        if (r.last.kind == step::more && i == 0) r.last = untrepix::json_string::begin(s, b, end, to);
        while (r.last.kind == step::more && b < end)
            r.last = untrepix::json_string::resume(s, b, end, to, base + from + static_cast<uint64_t>(b - piece.data()));
        if (r.last.kind != step::more) {
            r.rest = std::string(reinterpret_cast<const char *>(b), static_cast<size_t>(end - b)) + input.substr(upto);
            break;
        }
        from = upto;
    }
    to.store();
    r.out.assign(reinterpret_cast<const char *>(buffer.data), buffer.len);
    return r;
}

// Every string form, and the bytes after it left unread, cut at every
// point.
TEST(JsonString, StopsPastItsClosingQuoteInAnyPieces) {
    const std::pair<std::string, std::string> cases[] = {
        {"\"plain\"", "plain"},
        {"\"\"", ""},
        {"\"0xc3A9\"", "\xc3\xa9"},
        {"\"0\\u0078ff\"", "\xff"},
        {"\"\\u00e9\\ud83d\\ude00 \xe2\x82\xac\\n\"", "\xc3\xa9\xf0\x9f\x98\x80 \xe2\x82\xac\n"},
        {"\"a longer run of plain text, past sixteen bytes\"", "a longer run of plain text, past sixteen bytes"},
    };
    for (const auto &c : cases) {
        const std::string &json = c.first, &bytes = c.second;
        SCOPED_TRACE(json);
        const std::string want = std::to_string(bytes.size()) + ":" + bytes;
        for (size_t cut = 1; cut <= json.size(); ++cut) {
            read_string r = read_in_pieces(json + ", 1", {cut}, 0);
            SCOPED_TRACE("cut at " + std::to_string(cut));
            ASSERT_EQ(r.last.kind, untrepix::json_string::step::done);
            EXPECT_EQ(r.last.len, bytes.size());
            EXPECT_TRUE(r.out == want) << r.out;
            EXPECT_EQ(r.rest, ", 1");
        }
    }
}

// Refusals at the offset of the byte refused in the input, where the
// string's first byte is at 1000: in one piece, and with the character
// that holds the fault cut by the end of a piece at each of its bytes.
TEST(JsonString, RefusesAtTheInputsOffset) {
    const struct {
        std::string json;
        uint64_t at;
        untrepix::why reason;
    } cases[] = {
        {"\"a\\qb\"", 1003, untrepix::why::invalid_escape},
        {"\"ab\xe2\x82x\"", 1005, untrepix::why::invalid_utf8},
        {"\"\\ud800\\u0041\"", 1009, untrepix::why::lone_surrogate},
        {"\"0x1\"", 1004, untrepix::why::odd_hex},
        {"\"0x1\xc3\xa9\"", 1004, untrepix::why::not_hex},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        for (size_t cut = 1; cut <= c.json.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            read_string r = read_in_pieces(c.json, {cut}, 1000);
            ASSERT_EQ(r.last.kind, untrepix::json_string::step::refused);
            EXPECT_EQ(r.s.refused_at, c.at);
            EXPECT_EQ(r.s.reason, c.reason);
        }
    }
}

}  // namespace
