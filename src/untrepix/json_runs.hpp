// SPDX-License-Identifier: BSD-2-Clause
// The runs that untrepix's JSON reader takes at once, 16 or 8 bytes a step:
// plain string text up to the next byte that needs a look of its own, and
// hex digits two to a byte.
#ifndef UNTREPIX_JSON_RUNS_HPP
#define UNTREPIX_JSON_RUNS_HPP

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "rules/lengths.hpp"
#include "rules/words.hpp"

namespace untrepix::runs {

constexpr unsigned char bad = 0xff;

// The value of a hex digit in either case, or bad.
struct hex_values {
    unsigned char of[256];
    constexpr hex_values() : of() {
        for (int c = 0; c < 256; ++c) of[c] = bad;
        for (int c = 0; c < 10; ++c) of['0' + c] = static_cast<unsigned char>(c);
        for (int c = 0; c < 6; ++c) of['a' + c] = of['A' + c] = static_cast<unsigned char>(10 + c);
    }
};
inline constexpr hex_values hex_value;

#if defined(__SSE2__)
// The bytes of 16 that end a run of plain text in a JSON string, as
// qdl::json_string_stops marks them in a word, as a bit mask: a signed
// compare below ' ' finds the control bytes and those from 0x80 up at once.
inline unsigned string_stops16(__m128i v) {
    __m128i special = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(' ')),
                                   _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
    return static_cast<unsigned>(_mm_movemask_epi8(special));
}
#endif

inline bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

using qdl::put_length;

// The first byte from s on that ends a run of plain string text, or end.
inline const unsigned char *plain_end(const unsigned char *s, const unsigned char *end) {
#if defined(__SSE2__)
    for (; end - s >= 16; s += 16)
        if (unsigned m = string_stops16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s))))
            return s + std::countr_zero(m);
#endif
    for (; end - s >= 8; s += 8)
        if (uint64_t m = qdl::json_string_stops(qdl::load_le64(s))) return s + std::countr_zero(m) / 8;
    while (s < end && is_plain(*s)) ++s;
    return s;
}


// Copies the run of plain string text from s to o, moving o past it, and
// returns where it ends: '"', '\\', a control byte, a byte from 0x80 up, or
// end. Blocks are stored before they are looked at, so o needs 16 bytes of
// room past the run.
inline const unsigned char *copy_plain(const unsigned char *s, const unsigned char *end, unsigned char *&o) {
#if defined(__SSE2__)
    for (; end - s >= 16; s += 16, o += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o), v);
        if (unsigned m = string_stops16(v)) {
            unsigned k = static_cast<unsigned>(std::countr_zero(m));
            o += k;
            return s + k;
        }
    }
#endif
    for (; end - s >= 8; s += 8, o += 8) {
        uint64_t w = qdl::load_le64(s);
        std::memcpy(o, s, 8);
        if (uint64_t m = qdl::json_string_stops(w)) {
            unsigned k = static_cast<unsigned>(std::countr_zero(m)) / 8;
            o += k;
            return s + k;
        }
    }
    while (s < end && is_plain(*s)) *o++ = *s++;
    return s;
}

// Decodes pairs of hex digits from s into o until one is not a pair of hex
// digits or count pairs are done; returns how many were. o has room for
// count bytes.
inline size_t decode_hex(const unsigned char *s, size_t count, unsigned char *o) {
    size_t i = 0;
#if defined(__SSE2__)
    // 16 pairs at a time: each digit's value from its range, then the pairs
    // joined as the two bytes of 16-bit lanes and packed.
    const __m128i zero_ch = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9);
    const __m128i a_ch = _mm_set1_epi8('a'), five = _mm_set1_epi8(5);
    const __m128i case_bit = _mm_set1_epi8(0x20), ten = _mm_set1_epi8(10);
    const __m128i low_byte = _mm_set1_epi16(0x00ff);
    auto nibbles = [&](__m128i v, int &ok) {
        __m128i d = _mm_sub_epi8(v, zero_ch);
        __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(d, nine), d);
        __m128i l = _mm_sub_epi8(_mm_or_si128(v, case_bit), a_ch);
        __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(l, five), l);
        ok = _mm_movemask_epi8(_mm_or_si128(is_digit, is_letter));
        return _mm_or_si128(_mm_and_si128(is_digit, d), _mm_andnot_si128(is_digit, _mm_add_epi8(l, ten)));
    };
    auto joined = [&](__m128i x) {
        return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(x, low_byte), 4), _mm_srli_epi16(x, 8));
    };
    for (; count - i >= 16; i += 16) {
        int ok1, ok2;
        __m128i x1 = nibbles(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 2 * i)), ok1);
        __m128i x2 = nibbles(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 2 * i + 16)), ok2);
        if ((ok1 & ok2) != 0xffff) break;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + i), _mm_packus_epi16(joined(x1), joined(x2)));
    }
    if (count - i >= 8) {
        int ok;
        __m128i x = nibbles(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 2 * i)), ok);
        if (ok == 0xffff) {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(o + i), _mm_packus_epi16(joined(x), _mm_setzero_si128()));
            i += 8;
        }
    }
#endif
    for (; i < count; ++i) {
        unsigned char h = hex_value.of[s[2 * i]], l = hex_value.of[s[2 * i + 1]];
        if (h == bad || l == bad) break;
        o[i] = static_cast<unsigned char>(h << 4 | l);
    }
    return i;
}

}  // namespace untrepix::runs

#endif
