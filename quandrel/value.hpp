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
// by keeping its place in the bytes. A complete value is in memory, so every
// length fits in the 61 bits left.
struct token {
    uint64_t tag;  // len << 3 | kind

    kind type() const { return static_cast<kind>(tag & 7u); }
    uint64_t len() const { return tag >> 3; }
};

inline token make_token(kind k, uint64_t len = 0) {
    return token{len << 3 | k};
}

}  // namespace qdl

// One heap block: this header, then (when they fit at decode time) the
// tokens, then the value's bytes. Large values keep their tokens in a block
// of their own so that decoding never copies the token array.
struct qdl_value {
    qdl::token *tokens;
    uint64_t count;
    const unsigned char *bytes;
    uint64_t size;        // of the bytes, which are followed by 8 zero bytes
    uint64_t text_bound;  // the text is at most this long
    bool tokens_apart;
};

#endif
