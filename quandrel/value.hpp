// The in-memory form of a decoded value: a flat array of tokens in input
// order plus one copy of the value's bytes that the tokens point into.
// Containers are a begin token and a matching end token, so every walk over
// a value is a loop, never a recursion.
#ifndef QUANDREL_VALUE_HPP
#define QUANDREL_VALUE_HPP

#include <cstddef>
#include <cstdint>

namespace qdl {

enum kind : uint8_t {
    k_int,       // bytes [pos, pos + len) are the digits, sign included
    k_str,       // bytes [pos, pos + len) are the payload
    k_key,       // a string in key position of a dictionary
    k_list,
    k_dict,
    k_list_end,
    k_dict_end,
};

struct token {
    uint64_t pos;
    uint64_t tag;  // len << 3 | kind

    kind type() const { return static_cast<kind>(tag & 7u); }
    uint64_t len() const { return tag >> 3; }
};

inline token make_token(kind k, uint64_t pos = 0, uint64_t len = 0) {
    return token{pos, len << 3 | k};
}

}  // namespace qdl

// One heap block: this header, then (when they fit at decode time) the
// tokens, then the value's bytes. Large values keep their tokens in a block
// of their own so that decoding never copies the token array.
struct qdl_value {
    qdl::token *tokens;
    uint64_t count;
    const unsigned char *bytes;
    bool tokens_apart;
};

#endif
