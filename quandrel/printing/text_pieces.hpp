// SPDX-License-Identifier: BSD-2-Clause
// A string's text, written the same way by the printer, which walks a
// decoded value's bytes, and by the decoder's walk that writes a small
// value's text as it checks it.
#ifndef QUANDREL_TEXT_PIECES_HPP
#define QUANDREL_TEXT_PIECES_HPP

#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "rules/text_form.hpp"
#include "rules/words.hpp"
#include "printing/string_rules.hpp"
#include "printing/string_writers.hpp"

namespace qdl::pieces {
namespace {

// A payload of up to 16 bytes is classified from one 16-byte load: a
// bit per byte, the first byte lowest. SSE2 is part of every x86-64;
// elsewhere two words do the same without carries between bytes.
#if defined(__SSE2__)
[[gnu::always_inline]] inline __m128i load16(const unsigned char *s) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
}

[[gnu::always_inline]] inline __m128i bytes_of(int c) { return _mm_set1_epi8(static_cast<char>(c)); }

// The bytes that end a run of plain text (as strings::special_bytes).
[[gnu::always_inline]] inline unsigned stops16(__m128i v) {
    __m128i marks = _mm_or_si128(_mm_cmpeq_epi8(v, bytes_of('"')), _mm_cmpeq_epi8(v, bytes_of('\\')));
    marks = _mm_or_si128(marks, _mm_cmpeq_epi8(v, bytes_of(0x7f)));
    // Signed, every byte from 0x80 up is below the space too.
    __m128i plain = _mm_andnot_si128(marks, _mm_cmpgt_epi8(v, bytes_of(0x1f)));
    return ~static_cast<unsigned>(_mm_movemask_epi8(plain)) & 0xffff;
}

template <size_t... I>
[[gnu::always_inline]] inline __m128i escaped_controls16(__m128i v, std::index_sequence<I...>) {
    return (_mm_cmpeq_epi8(v, bytes_of(strings::escaped_controls[I])) | ...);
}

// The bytes that make a string binary (as strings::control_bytes).
[[gnu::always_inline]] inline unsigned controls16(__m128i v) {
    __m128i below_space = _mm_and_si128(_mm_cmpgt_epi8(bytes_of(0x20), v), _mm_cmpgt_epi8(v, bytes_of(-1)));
    __m128i taken = escaped_controls16(v, std::make_index_sequence<strings::escaped_controls.size()>());
    __m128i marks = _mm_or_si128(_mm_andnot_si128(taken, below_space), _mm_cmpeq_epi8(v, bytes_of(0x7f)));
    return static_cast<unsigned>(_mm_movemask_epi8(marks));
}

[[gnu::always_inline]] inline unsigned in_range16(__m128i v, int lo, int hi) {
    __m128i t = _mm_sub_epi8(v, bytes_of(lo));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(t, bytes_of(hi - lo)), t)));
}

// Whether a payload whose stops (in its lanes) are all bytes from 0x80 up
// is text as it stands, for the commonest kind, the two-byte characters of
// U+00A0..U+07FF: each lead (C2..DF) followed by a continuation (80..BF),
// each continuation after a lead, and no C1 control (C2 80..9F). Any other
// character is left to the writer.
[[gnu::always_inline]] inline bool two_byte_text16(__m128i v, unsigned in_payload, unsigned stops) {
    unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v)) & in_payload;
    if (stops != high) return false;  // an escape among them
    unsigned leads = in_range16(v, 0xc2, 0xdf) & in_payload, continuations = in_range16(v, 0x80, 0xbf) & in_payload;
    unsigned c1 = in_range16(v, 0x80, 0x9f) & static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, bytes_of(0xc2)))) << 1;
    return (leads | continuations) == high && leads << 1 == continuations && c1 == 0;
}

// 16 bytes in hex, 32 digits: each byte's high nibble, then its low one,
// each becoming '0' plus itself, and the distance from '9' + 1 to 'a' where
// it is 10 or more.
[[gnu::always_inline]] inline void put_hex16(__m128i v, unsigned char *out) {
    const __m128i nibble = bytes_of(0x0f);
    __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), nibble), low = _mm_and_si128(v, nibble);
    auto digits = [&](__m128i n) {
        __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(n, bytes_of(9)), bytes_of('a' - '9' - 1));
        return _mm_add_epi8(_mm_add_epi8(n, bytes_of('0')), letters);
    };
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), digits(_mm_unpacklo_epi8(high, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), digits(_mm_unpackhi_epi8(high, low)));
}
#else
struct words16 {
    uint64_t first, second;
};

[[gnu::always_inline]] inline words16 load16(const unsigned char *s) { return {load_le64(s), load_le64(s + 8)}; }

// The top bit of each byte of marks, gathered into 8 bits.
[[gnu::always_inline]] inline unsigned gather_marks(uint64_t marks) {
    return static_cast<unsigned>(((marks >> 7) * 0x0102040810204080u) >> 56);
}

[[gnu::always_inline]] inline unsigned stops16(words16 v) {
    return gather_marks(strings::special_bytes(v.first)) | gather_marks(strings::special_bytes(v.second)) << 8;
}

[[gnu::always_inline]] inline unsigned controls16(words16 v) {
    return gather_marks(strings::control_bytes(v.first)) | gather_marks(strings::control_bytes(v.second)) << 8;
}

// The low 4 bytes of w in hex, 8 digits. Each byte is spread to a 16-bit
// lane, its high nibble first, and each nibble becomes '0' plus itself,
// and the distance from '9' + 1 to 'a' where it is 10 or more.
[[gnu::always_inline]] inline uint64_t hex_of_4(uint64_t w) {
    uint64_t x = w & 0xffffffffu;
    x = (x | x << 16) & 0x0000ffff0000ffffu;
    x = (x | x << 8) & 0x00ff00ff00ff00ffu;
    uint64_t nibbles = (x >> 4 & 0x000f000f000f000fu) | (x & 0x000f000f000f000fu) << 8;
    uint64_t letters = (nibbles + 6 * ones) >> 4 & ones;
    return nibbles + '0' * ones + letters * ('a' - '9' - 1);
}

// Only the vector form tells two-byte characters apart at once.
[[gnu::always_inline]] inline bool two_byte_text16(words16, unsigned, unsigned) { return false; }

[[gnu::always_inline]] inline void put_hex16(words16 v, unsigned char *out) {
    store_le64(out, hex_of_4(v.first));
    store_le64(out + 8, hex_of_4(v.first >> 32));
    store_le64(out + 16, hex_of_4(v.second));
    store_le64(out + 24, hex_of_4(v.second >> 32));
}
#endif

// Whether the byte at first, a stop, is one from 0x80 up that begins no
// well-formed UTF-8 in the len bytes at s: such a string is binary.
[[gnu::always_inline]] inline bool begins_no_utf8(const unsigned char *s, uint64_t len, unsigned first) {
    return s[first] >= 0x80 && utf8::sequence_length(s + first, static_cast<size_t>(len - first)) == 0;
}

// The payload of len bytes at s between its quotes; returns the length
// written. At least 32 readable bytes follow the payload, whatever they
// hold, and out has text_spare bytes to spare past the text (a payload of
// up to 32 bytes is written in whole 16-byte steps).
[[gnu::always_inline]] inline uint64_t put_string(const unsigned char *s, uint64_t len, string_writer write,
                                                  char *out) {
    out[0] = '"';
    uint64_t w;
    if (len <= 16) {
        // Most keys and many values: a plain payload is copied at once,
        // and a binary one that shows it at once is written in hex from
        // the same load: one with a control byte that text does not take,
        // or whose first byte from 0x80 up begins no well-formed UTF-8
        // (random bytes mostly show one or the other). Text that begins
        // "0x" is printed in hex too; for a shorter payload the test looks
        // at the byte after it, which only sends the string to the writer:
        // such a payload may have no stop at all, and then no first stop
        // to look at.
        // Text whose only stops are two-byte characters is copied as it
        // stands; anything else is the writer's to decide: read character
        // by character here, text with escapes or longer characters costs
        // more in mispredicted branches than the writer's call.
        auto v = load16(s);
        unsigned in_payload = (1u << len) - 1;
        unsigned stops = stops16(v) & in_payload;
        bool hex_like = text_form::starts_hex(s, 2);
        if ((stops | hex_like) == 0) {
            std::memcpy(out + 1, s, 16);
            w = len;
        } else if ((hex_like && len >= text_form::hex_prefix_len) || (controls16(v) & in_payload) != 0 ||
                   (stops != 0 && begins_no_utf8(s, len, static_cast<unsigned>(std::countr_zero(stops))))) {
            auto *o = reinterpret_cast<unsigned char *>(out + 1);
            std::memcpy(o, text_form::hex_prefix, text_form::hex_prefix_len);
            put_hex16(v, o + text_form::hex_prefix_len);
            w = text_form::hex_len(len);
        } else if (two_byte_text16(v, in_payload, stops)) {
            std::memcpy(out + 1, s, 16);
            w = len;
        } else {
            w = write(s, static_cast<size_t>(len), out + 1);
        }
    } else if (len <= 32) {
        // Hashes, node ids and the like: the same tests over two loads,
        // the binary one first, since a binary payload this long nearly
        // always shows a control byte.
        auto v = load16(s), v2 = load16(s + 16);
        unsigned in_second = (1u << (len - 16)) - 1;
        bool hex_like = text_form::starts_hex(s, 2);
        if (hex_like || (controls16(v) | (controls16(v2) & in_second)) != 0) {
            auto *o = reinterpret_cast<unsigned char *>(out + 1);
            std::memcpy(o, text_form::hex_prefix, text_form::hex_prefix_len);
            put_hex16(v, o + text_form::hex_prefix_len);
            put_hex16(v2, o + text_form::hex_prefix_len + 32);
            w = text_form::hex_len(len);
        } else if ((stops16(v) | (stops16(v2) & in_second)) == 0) {
            std::memcpy(out + 1, s, 32);
            w = len;
        } else {
            w = write(s, static_cast<size_t>(len), out + 1);
        }
    } else {
        w = write(s, static_cast<size_t>(len), out + 1);
    }
    out[w + 1] = '"';
    return w + 2;
}

}  // namespace
}  // namespace qdl::pieces

#endif
