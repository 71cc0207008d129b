// SPDX-License-Identifier: BSD-2-Clause
// UTF-8 for every reader and writer of it in the project: the library's
// printer, which decides whether a string is text, and untrepix's JSON
// reader, which refuses anything else and writes the characters of \u
// escapes. What a lead byte allows is one table, and every check of a
// sequence is made from it.
#ifndef QUANDREL_RULES_UTF8_HPP
#define QUANDREL_RULES_UTF8_HPP

#include <cstddef>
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

// Internal linkage, as for the string rules, so that a file compiled for
// wider vectors keeps its own copy and none built with instructions that a
// machine may lack can stand in for the portable code's.
namespace {

// Length of the well-formed sequence at s, or 0 when s[0] does not start
// one within the n bytes there are. With four bytes at hand the third and
// fourth are tested at once, as one word.
[[gnu::always_inline]] inline size_t sequence_length(const unsigned char *s, size_t n) {
    const lead_rule &r = leads.of[s[0]];
    if (n >= 4) {
        uint32_t w = static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 |
                     static_cast<uint32_t>(s[2]) << 16 | static_cast<uint32_t>(s[3]) << 24;
        uint32_t ok = ((w & r.mask) == r.want) & (s[1] - r.lo <= r.span);
        return r.len & (0u - ok);
    }
    if (r.len == 0 || n < r.len || !r.second_ok(s[1])) return 0;
    for (size_t i = 2; i < r.len; ++i)
        if (!is_continuation(s[i])) return 0;
    return r.len;
}

// A sequence looked at byte by byte, for a reader that must say which
// byte was wrong or wait for more: whole (at: its length), cut short by
// the end of the n bytes with all of them right so far, or refused (at:
// the first byte that cannot stand where it is).
struct sequence_check {
    enum kind_t : uint8_t { whole, cut, refused } kind;
    unsigned at;
};

inline sequence_check check_sequence(const unsigned char *s, size_t n) {
    const lead_rule &r = leads.of[s[0]];
    if (r.len == 0) return {sequence_check::refused, 0};
    for (unsigned i = 1; i < r.len; ++i) {
        if (i >= n) return {sequence_check::cut, i};
        if (i == 1 ? !r.second_ok(s[1]) : !is_continuation(s[i])) return {sequence_check::refused, i};
    }
    return {sequence_check::whole, r.len};
}

// The UTF-8 bytes of the code point cp (at most U+10FFFF, not a surrogate)
// written at to, which has room for four; returns how many.
inline unsigned put_code_point(unsigned char *to, uint32_t cp) {
    unsigned k;
    if (cp < 0x80) {
        to[0] = static_cast<unsigned char>(cp);
        return 1;
    } else if (cp < 0x800) {
        to[0] = static_cast<unsigned char>(0xc0 | cp >> 6), k = 2;
    } else if (cp < 0x10000) {
        to[0] = static_cast<unsigned char>(0xe0 | cp >> 12), k = 3;
    } else {
        to[0] = static_cast<unsigned char>(0xf0 | cp >> 18), k = 4;
    }
    for (unsigned i = 1; i < k; ++i) to[i] = static_cast<unsigned char>(0x80 | (cp >> (6 * (k - 1 - i)) & 0x3f));
    return k;
}

}  // namespace

}  // namespace qdl::utf8

#endif
