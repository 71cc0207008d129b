// SPDX-License-Identifier: BSD-2-Clause
// The writer for machines with AVX-512 (its byte and word instructions, and
// VBMI2's byte compression): 64 bytes a step, with the comparisons giving
// bit masks at once and a block's escapes written all at once. Its loads
// are masked at the end of a payload, so it reads nothing past it. Nothing
// in it runs unless the machine has AVX-512BW and VBMI2.
#include "printing/string_writers.hpp"

#if defined(QDL_HAVE_AVX512)

// As in the AVX2 writer: what is shared with the portable writer is
// included first, for every machine, and only what follows is built for
// AVX-512.
#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "rules/text_form.hpp"
#include "rules/words.hpp"
#include "printing/utf8_fault_tables.hpp"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vbmi2,popcnt")
// GCC's own AVX-512 intrinsics start some results from an undefined
// register, which its flow analysis then reports as uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "printing/string_rules.hpp"

namespace qdl {

namespace {

using lanes = __mmask64;

[[gnu::always_inline]] inline __m512i bytes_of(uint8_t c) { return _mm512_set1_epi8(static_cast<char>(c)); }

[[gnu::always_inline]] inline lanes is(__m512i v, uint8_t c) { return _mm512_cmpeq_epi8_mask(v, bytes_of(c)); }

[[gnu::always_inline]] inline lanes at_least(__m512i v, uint8_t lo) { return _mm512_cmpge_epu8_mask(v, bytes_of(lo)); }

[[gnu::always_inline]] inline lanes in_range(__m512i v, uint8_t lo, uint8_t hi) {
    return _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, bytes_of(lo)), bytes_of(static_cast<uint8_t>(hi - lo)));
}

// The first k lanes, for k up to 64.
[[gnu::always_inline]] inline lanes first(size_t k) { return k >= 64 ? ~lanes{0} : (lanes{1} << k) - 1; }

// The bytes from s on, as many as there are up to 64 (left), zeros after;
// the masked load reads no byte past them.
[[gnu::always_inline]] inline __m512i load(const unsigned char *s, size_t left) {
    return left >= 64 ? _mm512_loadu_si512(s) : _mm512_maskz_loadu_epi8(first(left), s);
}

[[gnu::always_inline]] inline void store(char *out, __m512i v) { _mm512_storeu_si512(out, v); }

// v moved up by K bytes across the whole 64, zeros coming in: lane i holds
// the byte K places before it. The 16-byte lanes moved up by one lane
// supply the bytes that cross into each.
template <int K>
[[gnu::always_inline]] inline __m512i earlier(__m512i v) {
    __m512i lane_before = _mm512_alignr_epi64(v, _mm512_setzero_si512(), 6);
    return _mm512_alignr_epi8(v, lane_before, 16 - K);
}

// The 16 bytes at t in each 128-bit lane.
[[gnu::always_inline]] inline __m512i table16(const void *t) {
    return _mm512_broadcast_i32x4(_mm_loadu_si128(static_cast<const __m128i *>(t)));
}

template <size_t... I>
[[gnu::always_inline]] inline lanes escaped_lanes(__m512i v, std::index_sequence<I...>) {
    return (is(v, static_cast<uint8_t>(strings::escaped_ascii[I])) | ...);
}

[[gnu::always_inline]] inline lanes escaped_lanes(__m512i v) {
    return escaped_lanes(v, std::make_index_sequence<sizeof strings::escaped_ascii>());
}

template <size_t... I>
[[gnu::always_inline]] inline lanes escaped_control_lanes(__m512i v, std::index_sequence<I...>) {
    return (is(v, static_cast<uint8_t>(strings::escaped_controls[I])) | ...);
}

// The lanes that hold a control byte that text does not take, which makes
// the string binary wherever it stands.
[[gnu::always_inline]] inline lanes controls(__m512i v) {
    lanes below = _mm512_cmplt_epu8_mask(v, bytes_of(0x20));
    lanes taken = escaped_control_lanes(v, std::make_index_sequence<strings::escaped_controls.size()>());
    return (below & ~taken) | is(v, 0x7f);
}

// The lanes that show a fault of UTF-8, by the shared tables.
[[gnu::always_inline]] inline lanes utf8_faults(__m512i v) {
    const __m512i low_nibble = bytes_of(0x0f);
    __m512i prev1 = earlier<1>(v);
    __m512i pairs = _mm512_and_si512(
        _mm512_and_si512(
            _mm512_shuffle_epi8(table16(faults::by_first_high), _mm512_and_si512(_mm512_srli_epi16(prev1, 4), low_nibble)),
            _mm512_shuffle_epi8(table16(faults::by_first_low), _mm512_and_si512(prev1, low_nibble))),
        _mm512_shuffle_epi8(table16(faults::by_second_high), _mm512_and_si512(_mm512_srli_epi16(v, 4), low_nibble)));
    lanes asked = at_least(earlier<2>(v), 0xe0) | at_least(earlier<3>(v), 0xf0);
    __m512i expected = _mm512_maskz_mov_epi8(asked, bytes_of(faults::two_conts));
    return _mm512_test_epi8_mask(_mm512_xor_si512(pairs, expected), _mm512_xor_si512(pairs, expected));
}

// The well-formed characters that text does not take as they are, as in
// the AVX2 writer: C1 controls, the escaped line and bidirectional
// controls, and noncharacters, by the byte in which they show.
[[gnu::always_inline]] inline lanes unusual_characters(__m512i v) {
    __m512i prev1 = earlier<1>(v), prev2 = earlier<2>(v);
    lanes c1 = is(prev1, 0xc2) & in_range(v, 0x80, 0x9f);
    lanes marks = is(prev2, 0xe2) & ((is(prev1, 0x80) & in_range(v, 0xa8, 0xae)) | (is(prev1, 0x81) & in_range(v, 0xa6, 0xa9)));
    lanes nonchar = (is(prev1, 0xbf) & at_least(v, 0xbe)) | (is(prev2, 0xef) & is(prev1, 0xb7) & in_range(v, 0x90, 0xaf));
    return c1 | marks | nonchar;
}

// The letter after the backslash of each escaped byte, by its low nibble,
// which tells them apart.
struct letters_by_nibble {
    uint8_t of[16] = {};

    constexpr letters_by_nibble() {
        for (size_t i = 0; i < sizeof strings::escaped_ascii; ++i)
            of[static_cast<unsigned char>(strings::escaped_ascii[i]) & 15] = static_cast<uint8_t>(strings::escape_letters[i]);
    }
};

constexpr bool nibbles_differ() {
    unsigned seen = 0;
    for (char c : strings::escaped_ascii) {
        unsigned bit = 1u << (static_cast<unsigned char>(c) & 15);
        if (seen & bit) return false;
        seen |= bit;
    }
    return true;
}
static_assert(nibbles_differ(), "the escaped bytes must differ in their low nibbles");

constexpr letters_by_nibble escape_letter_table;

// The first count bytes of the 32 at b with the escaped ones (a bit each in
// escaped) written as a backslash and their letter, at out; returns the
// length written. Every byte gets a 16-bit lane, the backslash and letter
// where it is escaped, and the lanes' bytes that the text holds are packed
// together.
[[gnu::always_inline]] inline uint64_t put_escaped(__m256i b, uint32_t escaped, size_t count, char *out) {
    __m512i wide = _mm512_cvtepu8_epi16(b);
    __m256i letters = _mm256_shuffle_epi8(
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(escape_letter_table.of))),
        _mm256_and_si256(b, _mm256_set1_epi8(0x0f)));
    __m512i pairs = _mm512_or_si512(_mm512_slli_epi16(_mm512_cvtepu8_epi16(letters), 8), _mm512_set1_epi16('\\'));
    wide = _mm512_mask_mov_epi16(wide, escaped, pairs);
    lanes kept = _mm512_movepi8_mask(_mm512_mask_mov_epi16(_mm512_set1_epi16(0x00ff), escaped, _mm512_set1_epi16(-1))) &
                 first(2 * count);
    store(out, _mm512_maskz_compress_epi8(kept, wide));
    return static_cast<uint64_t>(std::popcount(kept));
}

// The payload as text; not_text when it must be printed in hex. The steps
// are those of the AVX2 writer, 64 bytes at a time: a block that starts at a
// character is copied whole, or written again with its escapes in two
// halves of 32, and its multi-byte characters are checked all at once; a
// block with a
// character that text does not take as it is goes on from there a
// character at a time by the shared rules. A control byte that text does
// not take ends the attempt at the block that holds it, before any of its
// UTF-8 is read: binary data shows one in its first block nearly always.
// Stores of whole blocks past the end are covered by the text's spare
// bytes.
uint64_t put_text(const unsigned char *s, size_t n, char *out) {
    if (text_form::starts_hex(s, n)) return strings::not_text;
    size_t i = 0;
    uint64_t w = 0;
    while (i < n) {
        size_t left = n - i;
        __m512i v = load(s + i, left);
        store(out + w, v);
        size_t limit = left < 64 ? left : 64;
        if (controls(v) & first(limit)) return strings::not_text;
        lanes escapes = escaped_lanes(v);
        lanes high = _mm512_movepi8_mask(v);
        if (high) {
            // Past the payload's end the lanes are zero, so a character
            // cut off by the end shows as a fault. Else the last character
            // may run on into the next block: it is left to that one.
            if (utf8_faults(v)) return strings::not_text;
            if (left >= 64) {
                // A lead in the last three bytes whose character runs on
                // past them: chosen without a branch, since where
                // characters fall is as good as random.
                const unsigned char *last = s + i + 61;
                limit = last[2] >= 0xc0 ? 63 : last[1] >= 0xe0 ? 62 : last[0] >= 0xf0 ? 61 : 64;
            }
            // A mark shows in a character's last byte, so one at limit or
            // after it belongs to a later block.
            if (unusual_characters(v) & first(limit)) {
                size_t plain = static_cast<size_t>(std::countr_zero(escapes | high));
                w += plain;
                i += plain;
                strings::step st = strings::text_char(s + i, n - i, out + w);
                if (st.in == 0) return strings::not_text;
                i += st.in;
                w += st.out;
                continue;
            }
        }
        escapes &= first(limit);
        if (escapes) {
            w += put_escaped(_mm512_castsi512_si256(v), static_cast<uint32_t>(escapes), limit < 32 ? limit : 32, out + w);
            if (limit > 32)
                w += put_escaped(_mm512_extracti64x4_epi64(v, 1), static_cast<uint32_t>(escapes >> 32), limit - 32, out + w);
        } else {
            w += limit;
        }
        i += limit;
    }
    return w;
}

// Each byte is widened to 16 bits and its two nibbles looked up, the high
// one first: 32 bytes of payload give 64 digits a step. The last step may
// write past the end.
uint64_t put_hex(const unsigned char *s, size_t n, char *out) {
    std::memcpy(out, text_form::hex_prefix, text_form::hex_prefix_len);
    char *o = out + text_form::hex_prefix_len;
    const __m512i digits = table16(text_form::hex_digits);
    const __m512i nibble = _mm512_set1_epi16(0x0f);
    for (size_t i = 0; i < n; i += 32) {
        size_t left = n - i;
        __m256i b = left >= 32 ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i))
                               : _mm512_castsi512_si256(_mm512_maskz_loadu_epi8(first(left), s + i));
        __m512i x = _mm512_cvtepu8_epi16(b);
        __m512i pairs = _mm512_or_si512(_mm512_srli_epi16(x, 4), _mm512_slli_epi16(_mm512_and_si512(x, nibble), 8));
        store(o + 2 * i, _mm512_shuffle_epi8(digits, pairs));
    }
    return text_form::hex_len(n);
}

}  // namespace

uint64_t write_string_avx512(const unsigned char *s, size_t n, char *out) {
    uint64_t t = put_text(s, n, out);
    return t != strings::not_text ? t : put_hex(s, n, out);
}

}  // namespace qdl

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif

#endif
