// SPDX-License-Identifier: BSD-2-Clause
// The writer for machines with AVX2: 32 bytes a step, for the plain runs of
// text and for hex. Nothing in it runs unless the machine has AVX2.
#include "string_writers.hpp"

#if defined(QDL_HAVE_AVX2)

// Everything the code below shares with the portable writer is included
// first, for every machine. Only what follows is built for AVX2: the string
// rules, which have internal linkage, and this file's own code. A copy of a
// shared inline function that this file leaves for the linker (a debug
// build leaves some) is then one built for every machine too.
#include <immintrin.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bits/text_form.hpp"
#include "bits/words.hpp"
#include "utf8_fault_tables.hpp"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "string_rules.hpp"

namespace qdl {

namespace {

// The top bit of each of the 32 bytes of v.
[[gnu::always_inline]] inline uint32_t bits(__m256i v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }

[[gnu::always_inline]] inline __m256i at_least(__m256i v, uint8_t lo) {
    return _mm256_cmpeq_epi8(_mm256_max_epu8(v, _mm256_set1_epi8(static_cast<char>(lo))), v);
}

[[gnu::always_inline]] inline __m256i at_most(__m256i v, uint8_t hi) {
    return _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(static_cast<char>(hi))), v);
}

[[gnu::always_inline]] inline __m256i in_range(__m256i v, uint8_t lo, uint8_t hi) {
    __m256i t = _mm256_sub_epi8(v, _mm256_set1_epi8(static_cast<char>(lo)));
    return _mm256_cmpeq_epi8(_mm256_min_epu8(t, _mm256_set1_epi8(static_cast<char>(hi - lo))), t);
}

[[gnu::always_inline]] inline __m256i is(__m256i v, uint8_t c) {
    return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(c)));
}

// v moved up by K bytes across the whole 32, zeros coming in: lane i holds
// the byte K places before it.
template <int K>
[[gnu::always_inline]] inline __m256i earlier(__m256i v) {
    return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(v, v, 0x08), 16 - K);
}

[[gnu::always_inline]] inline __m256i nibble_lookup(__m256i table, __m256i nibbles) {
    return _mm256_shuffle_epi8(table, nibbles);
}

// A table of 16 bytes in both 128-bit lanes, for nibble_lookup.
[[gnu::always_inline]] inline __m256i table16(const void *t) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(static_cast<const __m128i *>(t)));
}

// The lanes of v that hold one of the bytes that text escapes, from the
// shared list, by one lookup: those bytes differ in their low nibble, so a
// table indexed by it holds each one at its own place, and a lane holds one
// of them exactly where it equals what its nibble looks up. The lookup gives
// zero for a byte from 0x80 up, and every other place holds 0x80, which no
// byte below 0x80 equals.
struct nibble_table {
    unsigned char at[16];
};

constexpr nibble_table escaped_by_nibble = [] {
    nibble_table t{};
    for (auto &b : t.at) b = 0x80;
    for (char c : strings::escaped_ascii) t.at[static_cast<unsigned char>(c) & 0x0f] = static_cast<unsigned char>(c);
    return t;
}();

constexpr bool each_escaped_byte_has_its_nibble() {
    for (char c : strings::escaped_ascii)
        if (static_cast<unsigned char>(c) >= 0x80 || escaped_by_nibble.at[static_cast<unsigned char>(c) & 0x0f] != c)
            return false;
    return true;
}
static_assert(each_escaped_byte_has_its_nibble(), "two escaped bytes share a low nibble");

[[gnu::always_inline]] inline __m256i escaped_lanes(__m256i v) {
    return _mm256_cmpeq_epi8(nibble_lookup(table16(escaped_by_nibble.at), v), v);
}

// The faults that a block shows, by the tables, in the lanes of the bytes
// that show them.
[[gnu::always_inline]] inline __m256i utf8_faults(__m256i v) {
    const __m256i low_nibble = _mm256_set1_epi8(0x0f);
    __m256i prev1 = earlier<1>(v);
    __m256i pairs = _mm256_and_si256(
        _mm256_and_si256(nibble_lookup(table16(faults::by_first_high), _mm256_and_si256(_mm256_srli_epi16(prev1, 4), low_nibble)),
                         nibble_lookup(table16(faults::by_first_low), _mm256_and_si256(prev1, low_nibble))),
        nibble_lookup(table16(faults::by_second_high), _mm256_and_si256(_mm256_srli_epi16(v, 4), low_nibble)));
    __m256i asked = _mm256_or_si256(at_least(earlier<2>(v), 0xe0), at_least(earlier<3>(v), 0xf0));
    return _mm256_xor_si256(pairs, _mm256_and_si256(asked, _mm256_set1_epi8(static_cast<char>(faults::two_conts))));
}

// Well-formed characters that text does not take as they are, by the byte
// in which they show, or a few more: C1 controls (C2 80..9F), the line and
// bidirectional controls that are escaped (E2 80 A8..AE, E2 81 A6..A9), and
// noncharacters (EF B7 90..AF, and any ...BF BE or ...BF BF). The bytewise
// rules decide each.
[[gnu::always_inline]] inline __m256i unusual_characters(__m256i v) {
    __m256i prev1 = earlier<1>(v), prev2 = earlier<2>(v);
    __m256i c1 = _mm256_and_si256(is(prev1, 0xc2), in_range(v, 0x80, 0x9f));
    __m256i after_e2 = is(prev2, 0xe2);
    __m256i marks = _mm256_and_si256(
        after_e2, _mm256_or_si256(_mm256_and_si256(is(prev1, 0x80), in_range(v, 0xa8, 0xae)),
                                  _mm256_and_si256(is(prev1, 0x81), in_range(v, 0xa6, 0xa9))));
    __m256i nonchar = _mm256_or_si256(_mm256_and_si256(is(prev1, 0xbf), at_least(v, 0xbe)),
                                      _mm256_and_si256(_mm256_and_si256(is(prev2, 0xef), is(prev1, 0xb7)),
                                                       in_range(v, 0x90, 0xaf)));
    return _mm256_or_si256(_mm256_or_si256(c1, marks), nonchar);
}

// The bytes that the characters above turn on: a block without any of
// them (most text, whatever its script) holds none of those characters.
[[gnu::always_inline]] inline uint32_t unusual_leads(__m256i v) {
    return bits(_mm256_or_si256(_mm256_or_si256(is(v, 0xc2), is(v, 0xe2)), _mm256_or_si256(is(v, 0xef), is(v, 0xbf))));
}

// 32 lanes of 0xff, then 32 of zero: loaded from 32 - k, the first k lanes
// are kept.
alignas(64) constexpr unsigned char keep_first[64] = {
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// The payload as text; not_text when it must be printed in hex: it holds
// a control byte that text does not take, or is not well-formed UTF-8, or
// begins as hex does. A block of 32 bytes,
// starting at a character, is copied whole; the escapes in it are written
// in place, one after another, and its multi-byte characters are checked
// all at once. A block whose characters are not all plain well-formed ones
// goes up to its first escape or non-ASCII byte as a block and on from
// there a character at a time, by the rules that every writer shares. The
// reads and writes of whole blocks past the end are covered by the spare
// bytes after a value and after a text.
uint64_t put_text(const unsigned char *s, size_t n, char *out) {
    if (text_form::starts_hex(s, n)) return strings::not_text;
    size_t i = 0;
    uint64_t w = 0;
    while (i < n) {
        size_t left = n - i;
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + w), v);
        __m256i escaped = escaped_lanes(v);
        uint32_t escapes = bits(escaped);
        uint32_t high = bits(v);
        // Below the space, only the escaped bytes are text; DEL is not.
        uint32_t controls = bits(_mm256_or_si256(_mm256_andnot_si256(escaped, at_most(v, 0x1f)), is(v, 0x7f)));
        size_t limit = left < 32 ? left : 32;
        if (left < 32) {
            uint32_t in_payload = (uint32_t{1} << left) - 1;
            high &= in_payload;
            controls &= in_payload;
        }
        if (controls) return strings::not_text;
        if (high) {
            // Past the payload's end the lanes are zero, so a character
            // cut off by the end shows as a fault. Else the last character
            // may run on into the next block: it is left to that one.
            __m256i u = left < 32 ? _mm256_and_si256(v, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(keep_first + 32 - left)))
                                  : v;
            if (bits(_mm256_cmpeq_epi8(utf8_faults(u), _mm256_setzero_si256())) != ~uint32_t{0})
                return strings::not_text;
            if (left >= 32) {
                // A lead in the last three bytes whose character runs on
                // past them: chosen without a branch, since where
                // characters fall is as good as random.
                const unsigned char *last = s + i + 29;
                limit = last[2] >= 0xc0 ? 31 : last[1] >= 0xe0 ? 30 : last[0] >= 0xf0 ? 29 : 32;
            }
            // A mark shows in a character's last byte, so one at limit or
            // after it belongs to a later block.
            uint32_t upto = limit < 32 ? (uint32_t{1} << limit) - 1 : ~uint32_t{0};
            if ((unusual_leads(u) & upto) && (bits(unusual_characters(u)) & upto)) {
                uint32_t first = escapes | high;
                size_t plain = static_cast<size_t>(std::countr_zero(first));
                w += plain;
                i += plain;
                strings::step st = strings::text_char(s + i, n - i, out + w);
                if (st.in == 0) return strings::not_text;
                i += st.in;
                w += st.out;
                continue;
            }
        }
        if (limit < 32) escapes &= (uint32_t{1} << limit) - 1;
        size_t from = 0;  // the bytes from here on are in place at out + w
        while (escapes) {
            size_t at = static_cast<size_t>(std::countr_zero(escapes));
            escapes &= escapes - 1;
            w += at - from;
            out[w] = '\\';
            out[w + 1] = strings::escapes.of[s[i + at]];
            w += 2;
            from = at + 1;
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + w),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i + from)));
        }
        w += limit - from;
        i += limit;
    }
    return w;
}

// Each nibble looks up its digit, and the high and low digits are
// interleaved; unpacking works within 128-bit lanes, so the lanes are put
// back in order before the stores. The last step may write past the end.
uint64_t put_hex(const unsigned char *s, size_t n, char *out) {
    std::memcpy(out, text_form::hex_prefix, text_form::hex_prefix_len);
    char *o = out + text_form::hex_prefix_len;
    const __m256i digits = table16(text_form::hex_digits);
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    for (size_t i = 0; i < n; i += 32) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i));
        __m256i hi = _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
        __m256i lo = _mm256_shuffle_epi8(digits, _mm256_and_si256(v, nibble));
        __m256i a = _mm256_unpacklo_epi8(hi, lo), b = _mm256_unpackhi_epi8(hi, lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + 2 * i), _mm256_permute2x128_si256(a, b, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + 2 * i + 32), _mm256_permute2x128_si256(a, b, 0x31));
    }
    return text_form::hex_len(n);
}

}  // namespace

uint64_t write_string_avx2(const unsigned char *s, size_t n, char *out) {
    uint64_t t = put_text(s, n, out);
    return t != strings::not_text ? t : put_hex(s, n, out);
}

}  // namespace qdl

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
