// SPDX-License-Identifier: BSD-2-Clause
// The in-memory form of a decoded value: a copy of its bytes, which the
// decoder has checked, and what the printer needs to know before it walks
// them. Nothing is kept per token: the printer reads the bytes again, which
// costs less than writing and reading a token array, and keeps a value's
// memory to its size.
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

// One heap block: this header, then the value's bytes and the spare ones.
struct qdl_value {
    const unsigned char *bytes;
    uint64_t len;
    uint64_t text_bound;  // the text is at most this long
    uint64_t depth;       // the most containers open at once
};

#endif
