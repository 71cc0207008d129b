// SPDX-License-Identifier: BSD-2-Clause
// Values whose text meets the end of the blocks that the decoder writes a
// small value's text into, with the text that each must print as, worked
// out here piece by piece rather than by the printer. The decoder writes
// the text of a value decoded in one call into a stack block of 8 KiB and
// that of a value fed to a qdl_decoder into one of 64 KiB, each less 64
// bytes kept for the writers' whole-block stores; the values here put each
// kind of token at every byte offset around those ends.
#ifndef TESTS_BLOCK_EDGE_VALUES_HPP
#define TESTS_BLOCK_EDGE_VALUES_HPP

#include <cstdint>
#include <string>
#include <vector>

#include "bencode_string.hpp"

namespace block_edge {

// What the blocks hold of text, as the decoder sizes them.
constexpr uint64_t one_shot_room = 8192 - 64;
constexpr uint64_t decoder_room = 64 * 1024 - 64;

// A value's bytes and its text.
struct piece {
    std::string bytes;
    std::string text;
};

inline std::string hex_text(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string t = "\"0x";
    for (unsigned char c : bytes) {
        t += digits[c >> 4];
        t += digits[c & 15];
    }
    return t + "\"";
}

inline piece text_string(const std::string &payload, const std::string &text) {
    return {bencode_string(payload), "\"" + text + "\""};
}

inline piece plain(size_t n, char c = 'a') { return text_string(std::string(n, c), std::string(n, c)); }

inline piece binary(const std::string &payload) { return {bencode_string(payload), hex_text(payload)}; }

inline piece binary(size_t n) {
    std::string b;
    for (size_t i = 0; i < n; ++i) b += static_cast<char>(i * 37 + 1);
    b[0] = '\0';
    return binary(b);
}

inline piece list_of(const std::vector<piece> &items) {
    piece p{"l", "["};
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) p.text += ", ";
        p.bytes += items[i].bytes;
        p.text += items[i].text;
    }
    p.bytes += "e";
    p.text += "]";
    return p;
}

inline piece dict_of(const std::vector<std::pair<piece, piece>> &pairs) {
    piece p{"d", "{"};
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (i) p.text += ", ";
        p.bytes += pairs[i].first.bytes + pairs[i].second.bytes;
        p.text += pairs[i].first.text + ": " + pairs[i].second.text;
    }
    p.bytes += "e";
    p.text += "}";
    return p;
}

inline piece integer(const std::string &digits) { return {"i" + digits + "e", digits}; }

// Every kind of token that the walk writes, each ending its text in its own
// way: closing brackets with and without items before them, separators
// after strings, integers and containers, keys, text with escapes, hex, and
// strings long enough to cross the end of a block themselves.
struct token_case {
    const char *name;
    piece token;
};

inline std::vector<token_case> token_cases() {
    using namespace std::string_literals;
    return {
        {"empty list", list_of({})},
        {"empty dictionary", dict_of({})},
        {"empty lists nested", list_of({list_of({list_of({})})})},
        {"list of one integer", list_of({integer("7")})},
        {"dictionary of one pair", dict_of({{plain(5, 'k'), plain(5, 'v')}})},
        {"dictionary with a hex key and an empty list", dict_of({{binary("\x00\x01\x02"s), list_of({})}})},
        {"integer", integer("-1234567890123")},
        {"integer of 30 digits", integer("123456789012345678901234567890")},
        {"short text", plain(5)},
        {"empty string", plain(0)},
        {"text with escapes", text_string("a\tb\"c\\\n\xe2\x80\xa8", R"(a\tb\"c\\\n\u2028)")},
        {"short binary", binary(3)},
        {"binary of 32 bytes", binary(32)},
        {"long text", plain(300, 'b')},
        {"long binary", binary(150)},
    };
}

// A list whose first items take the text up to at, where the token then
// begins its text, followed by tail. The items before it are short
// integers, as a string long enough would ask for the room of its hex form
// and so send the walk to the general loop at once: zeros of three bytes
// each with the separator after them, and one integer of one to three
// digits that sets the offset. at must be at least 4.
inline piece token_at(uint64_t at, const piece &token, const std::vector<piece> &tail) {
    const uint64_t before = at - 1;  // after the bracket
    const uint64_t r = before % 3;
    const size_t zeros = static_cast<size_t>((before - 3 - r) / 3);
    piece p;
    p.bytes.reserve(zeros * 3 + 64);
    p.text.reserve(static_cast<size_t>(at) + 64);
    p.bytes = "l";
    p.text = "[";
    for (size_t i = 0; i < zeros; ++i) {
        p.bytes += "i0e";
        p.text += "0, ";
    }
    const std::string digits = std::string("123").substr(0, static_cast<size_t>(1 + r));
    p.bytes += "i" + digits + "e" + token.bytes;
    p.text += digits + ", " + token.text;
    for (const piece &t : tail) {
        p.bytes += t.bytes;
        p.text += ", " + t.text;
    }
    p.bytes += "e";
    p.text += "]";
    return p;
}

// The tails after the token: none, so that the whole text ends near the
// block's end, or hex strings that take the text well past it, which a
// text that had got past its limit unnoticed would write past the block.
inline std::vector<std::vector<piece>> tails() { return {{}, {binary(100), binary(100), binary(100), binary(6000)}}; }

// The value that first showed a text run past the one-shot block: 2708
// integers take the text to three bytes before its limit, where an empty
// list's brackets and the separator after them end one byte past it, and
// binary strings follow.
inline piece one_shot_reproducer() {
    std::vector<piece> items(2708, integer("0"));
    items.push_back(list_of({}));
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += static_cast<char>(i);
    items.insert(items.end(), 100, binary(hundred));
    return list_of(items);
}

// The same shape at the end of the decoder's block: integers, a long text,
// binary strings up to three bytes before the limit, an empty list, and
// more binary strings, about 70 KB in all.
inline piece decoder_reproducer() {
    std::vector<piece> items;
    for (int i = 0; i < 1330; ++i) items.push_back(integer("0"));
    items.push_back(plain(30000, 'x'));
    for (int i = 0; i < 150; ++i) items.push_back(binary(100));
    items.push_back(binary(284));
    items.push_back(list_of({}));
    for (int i = 0; i < 20; ++i) items.push_back(binary(1000));
    return list_of(items);
}

}  // namespace block_edge

#endif
