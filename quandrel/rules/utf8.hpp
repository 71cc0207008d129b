// SPDX-License-Identifier: BSD-2-Clause
// What a lead byte of UTF-8 allows, in one table for every reader and
// writer of UTF-8 in the project: the library's printer, which decides
// whether a string is text, and untrepix's JSON reader, which refuses
// anything else.
#ifndef QUANDREL_BITS_UTF8_HPP
#define QUANDREL_BITS_UTF8_HPP

#include <cstdint>

namespace qdl::utf8 {

// The sequence length, the range of the second byte (narrower after E0, ED,
// F0 and F4: no overlong forms, no surrogates, nothing above U+10FFFF), and,
// as a mask over the first four bytes read as a little-endian word, the top
// bits that the third and fourth bytes must have. len 0: not a lead byte.
struct lead_rule {
    uint32_t len = 0, lo = 0, span = 0, mask = 0, want = 0;

    constexpr bool second_ok(unsigned char c) const { return static_cast<uint32_t>(c - lo) <= span; }
};

struct lead_rules {
    lead_rule of[256] = {};

    constexpr lead_rules() {
        for (int c = 0xc2; c <= 0xf4; ++c) {
            lead_rule &r = of[c];
            r.len = c <= 0xdf ? 2 : c <= 0xef ? 3 : 4;
            r.lo = 0x80;
            r.span = 0x3f;
            r.mask = r.len == 2 ? 0 : r.len == 3 ? 0x00c00000u : 0xc0c00000u;
            r.want = r.len == 2 ? 0 : r.len == 3 ? 0x00800000u : 0x80800000u;
        }
        of[0xe0].lo = 0xa0, of[0xe0].span = 0x1f;
        of[0xed].span = 0x1f;
        of[0xf0].lo = 0x90, of[0xf0].span = 0x2f;
        of[0xf4].span = 0x0f;
    }
};

inline constexpr lead_rules leads;

inline constexpr bool is_continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

}  // namespace qdl::utf8

#endif
