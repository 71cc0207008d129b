// The in-memory form of a decoded value: a flat array of tokens in input
// order plus one copy of the value's bytes that the tokens describe.
// Containers are a begin token and a matching end token, so every walk over
// a value is a loop, never a recursion.
#ifndef QUANDREL_VALUE_HPP
#define QUANDREL_VALUE_HPP

#include <cstddef>
#include <cstdint>

namespace qdl {

enum kind : uint8_t {
    k_int,       // its digits, sign included, are len bytes after the 'i'
    k_str,       // its payload is len bytes after the length and ':'
    k_key,       // a string in key position of a dictionary
    k_list,
    k_dict,
    k_list_end,
    k_dict_end,
};

// A token holds only what the bytes cannot give back cheaply: its kind and
// length. Tokens are in input order, so a walk finds where each one starts
// by keeping its place in the bytes. A token is one 32-bit word, len << 3 |
// kind; a length that does not fit the 29 bits left sets all of them, and
// follows in the next two words, low half first.
struct token {
    uint32_t tag;

    kind type() const { return static_cast<kind>(tag & 7u); }
};

constexpr uint32_t long_len = (uint32_t{1} << 29) - 1;
constexpr size_t max_token_words = 3;

// Writes the token for k and len at out, which has room for
// max_token_words; returns where the next one goes.
inline token *put_token(token *out, kind k, uint64_t len) {
    if (len < long_len) [[likely]] {
        out[0].tag = static_cast<uint32_t>(len) << 3 | k;
        return out + 1;
    }
    out[0].tag = long_len << 3 | k;
    out[1].tag = static_cast<uint32_t>(len);
    out[2].tag = static_cast<uint32_t>(len >> 32);
    return out + 3;
}

// The length of the token at tokens[i], moving i past the words of a long
// one.
inline uint64_t token_len(const token *tokens, uint64_t &i) {
    uint64_t len = tokens[i].tag >> 3;
    if (len == long_len) [[unlikely]] {
        len = tokens[i + 1].tag | static_cast<uint64_t>(tokens[i + 2].tag) << 32;
        i += 2;
    }
    return len;
}

}  // namespace qdl

// One heap block: this header, then (when they fit at decode time) the
// tokens, then the value's bytes. Large values keep their tokens in a block
// of their own so that decoding never copies the token array.
struct qdl_value {
    qdl::token *tokens;
    uint64_t count;  // of token words
    const unsigned char *bytes;  // followed by 8 zero bytes
    uint64_t text_bound;         // the text is at most this long
    bool tokens_apart;
};

#endif
