// SPDX-License-Identifier: BSD-2-Clause
// What makes a string text, and how a text byte is written: the rules that
// every string writer applies, whatever the width of the blocks it scans.
#ifndef QUANDREL_STRING_RULES_HPP
#define QUANDREL_STRING_RULES_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rules/text_form.hpp"
#include "rules/utf8.hpp"
#include "rules/words.hpp"

// Everything here has internal linkage, so that a file compiled for wider
// vectors gets its own copies, and no function built with instructions that
// a machine may lack can stand in for the one that the portable code calls.
namespace qdl::strings {
namespace {

// The ASCII bytes that text escapes, each with the letter after its
// backslash: '"', '\\', TAB, LF and CR. Every other ASCII byte that ends a
// run of plain text is a control byte, which makes the string binary. The
// one list: the table below and the vector writers' masks are made from it.
inline constexpr char escaped_ascii[] = {'"', '\\', '\t', '\n', '\r'};
inline constexpr char escape_letters[] = {'"', '\\', 't', 'n', 'r'};
static_assert(sizeof escaped_ascii == sizeof escape_letters);

struct ascii_escapes {
    char of[128] = {};

    constexpr ascii_escapes() {
        for (size_t i = 0; i < sizeof escaped_ascii; ++i) of[static_cast<unsigned char>(escaped_ascii[i])] = escape_letters[i];
    }
};

inline constexpr ascii_escapes escapes;

// The escaped bytes that are controls: below the space, every other byte
// makes a string binary.
constexpr size_t escaped_control_count() {
    size_t n = 0;
    for (char c : escaped_ascii) n += static_cast<unsigned char>(c) < 0x20;
    return n;
}
inline constexpr std::array<char, escaped_control_count()> escaped_controls = [] {
    std::array<char, escaped_control_count()> a{};
    size_t n = 0;
    for (char c : escaped_ascii)
        if (static_cast<unsigned char>(c) < 0x20) a[n++] = c;
    return a;
}();

// The bytes among the 8 at s that end a run of plain text (anything but
// 0x20..0x7e, and '"' and '\\'), each marked by its top bit: those that
// end a run in a JSON string, and DEL, which text does not hold.
[[gnu::always_inline]] inline uint64_t special_bytes(uint64_t w) {
    // Per byte, without carries between bytes: x >= 0x80 after adding k
    // (to the low 7 bits) tells x & 0x7f >= 0x80 - k.
    return qdl::json_string_stops<true>(w);
}

// The bytes of w that make a string binary wherever they stand, each
// marked by its top bit: the controls that text does not escape, and DEL.
[[gnu::always_inline]] inline uint64_t control_bytes(uint64_t w) {
    uint64_t low = w & ~qdl::highs;
    uint64_t not_escaped = ~uint64_t{0};
    for (char c : escaped_controls) not_escaped &= (low ^ (static_cast<unsigned char>(c) * qdl::ones)) + 0x7f * qdl::ones;
    uint64_t below_space = ~(low + (0x80 - 0x20) * qdl::ones);
    return ((below_space & not_escaped) | (low + qdl::ones)) & ~w & qdl::highs;
}

// How far one character moves the input and the output; in == 0 when the
// string cannot be text.
struct step {
    size_t in, out;
};

// The character at s that ended a run of plain text, written to out unless
// out is null: an escape, or a UTF-8 sequence as it is. A control
// character, a noncharacter or a byte outside a well-formed sequence makes
// the whole string binary.
[[gnu::always_inline]] inline step text_char(const unsigned char *s, size_t n, char *out) {
    unsigned char c = s[0];
    if (c < 0x80) {
        char e = escapes.of[c];
        if (e == 0) return {0, 0};
        if (out) out[0] = '\\', out[1] = e;
        return {1, 2};
    }
    size_t len = utf8::sequence_length(s, n);
    if (len == 2) {
        if (c == 0xc2 && s[1] < 0xa0) return {0, 0};  // C1 controls
    } else if (len == 3) {
        if (c == 0xe2 && (s[1] & 0xfe) == 0x80) {
            // U+2000..U+207F: the separators U+2028 and U+2029 and the
            // bidirectional controls U+202A..U+202E and U+2066..U+2069 are
            // escaped, so that no editor breaks the line and no terminal
            // reorders what stands around it.
            unsigned low = (s[1] & 0x3fu) << 6 | (s[2] & 0x3fu);
            if ((low >= 0x28 && low <= 0x2e) || (low >= 0x66 && low <= 0x69)) {
                if (out) {
                    std::memcpy(out, "\\u20", 4);
                    out[4] = qdl::text_form::hex_digits[low >> 4];
                    out[5] = qdl::text_form::hex_digits[low & 15];
                }
                return {3, 6};
            }
        } else if (c == 0xef && ((s[1] == 0xb7 && s[2] >= 0x90 && s[2] <= 0xaf) || (s[1] == 0xbf && s[2] >= 0xbe))) {
            return {0, 0};  // U+FDD0..U+FDEF, U+FFFE, U+FFFF
        }
    } else if (len == 4) {
        if ((s[1] & 0x0f) == 0x0f && s[2] == 0xbf && s[3] >= 0xbe) return {0, 0};  // U+xFFFE, U+xFFFF
    } else {
        return {0, 0};
    }
    if (out) std::memcpy(out, s, 4);  // the output has bytes to spare
    return {len, len};
}

constexpr uint64_t not_text = UINT64_MAX;

// The payload as text, written to out unless out is null; returns its
// length, or not_text when the string must be printed in hex, found as soon
// as a byte decides it. The plain bytes before the next special one are
// copied a block at a time by Scan, which reads and writes whole blocks past
// the payload's end (the spare bytes after a value and after a text make
// that safe) and counts the bytes beyond the end as special.
//
// Scan::plain(s, left, out) copies the block at s to out (unless null) and
// returns how many of its bytes are plain before the first special one, or
// Scan::block when all are.
template <bool Write, class Scan>
[[gnu::always_inline]] inline uint64_t put_text(const unsigned char *s, size_t n, char *out) {
    if (text_form::starts_hex(s, n)) return not_text;
    uint64_t w = 0;
    size_t i = 0;
    for (;;) {
        size_t plain = Scan::plain(s + i, n - i, Write ? out + w : nullptr);
        w += plain;
        i += plain;
        if (plain == Scan::block) continue;
        if (i == n) return w;
        step st = text_char(s + i, n - i, Write ? out + w : nullptr);
        if (st.in == 0) return not_text;
        i += st.in;
        w += st.out;
    }
}

// Eight bytes at a time in a 64-bit word, on any machine.
struct word_scan {
    static constexpr size_t block = 8;

    [[gnu::always_inline]] static size_t plain(const unsigned char *s, size_t left, char *out) {
        uint64_t word = qdl::load_le64(s);
        // Copied from the bytes, not from the word: the word holds them
        // lowest first, which is their order in memory only on a
        // little-endian machine.
        if (out) std::memcpy(out, s, 8);
        uint64_t special = special_bytes(word) | (left >= 8 ? 0 : qdl::highs << (8 * left));
        return special ? qdl::first_marked(special) : 8;
    }
};

}  // namespace
}  // namespace qdl::strings

#endif
