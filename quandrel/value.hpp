// SPDX-License-Identifier: BSD-2-Clause
// The in-memory form of a decoded value: a copy of its bytes, which the
// decoder has checked, and either the text that the decoder wrote as it read
// a small value, or what the printer needs to know before it walks the
// bytes of a large one. Nothing is kept per token: the printer reads the
// bytes again, which costs less than writing and reading a token array,
// and keeps a large value's memory to its size.
#ifndef QUANDREL_VALUE_HPP
#define QUANDREL_VALUE_HPP

#include <cstddef>
#include <cstdint>

namespace qdl {

// Zero bytes after a value's own, so that the printer may load a payload
// 32 bytes at a time from anywhere inside it. A zero byte is never taken
// for part of a token: it cannot begin one.
constexpr size_t spare_bytes = 32;

}  // namespace qdl

// One heap block: this header, then the value's bytes and the spare ones,
// then, for a value that the decoder printed as it read it, its text and a
// NUL.
struct qdl_value {
    const unsigned char *bytes;
    uint64_t len;
    uint64_t text_bound;  // the text is at most this long; where text is kept, its length
    uint64_t depth;       // the most containers open at once
    const char *text;     // null: printed from the bytes when asked for
};

#endif
