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

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text_form.hpp"
#include "words.hpp"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "string_rules.hpp"

namespace qdl {

namespace {

struct avx2_scan {
    static constexpr size_t block = 32;

    [[gnu::always_inline]] static size_t plain(const unsigned char *s, size_t left, char *out) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s));
        if (out) _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), v);
        // Signed, a byte below 0x20 is a control byte and one below 0 is
        // not ASCII.
        __m256i special = _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), v), _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x7f))),
            _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'))));
        uint64_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(special));
        if (left < block) mask |= ~uint64_t{0} << left;
        return mask ? static_cast<size_t>(std::countr_zero(mask)) : block;
    }
};

// Each nibble looks up its digit, and the high and low digits are
// interleaved; unpacking works within 128-bit lanes, so the lanes are put
// back in order before the stores. The last step may write past the end.
uint64_t put_hex(const unsigned char *s, size_t n, char *out) {
    std::memcpy(out, text_form::hex_prefix, text_form::hex_prefix_len);
    char *o = out + text_form::hex_prefix_len;
    const __m256i digits = _mm256_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f',
                                            '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f');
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

// Whether the n bytes at s hold an ASCII control byte that text does not
// take (all of 0x00..0x1f but TAB, LF and CR, and DEL), which makes the
// string binary wherever it stands. Binary data has one in its first few
// dozen bytes nearly always, and this finds it without the byte-wise
// reading of UTF-8 that the text attempt would spend on it first.
bool has_control(const unsigned char *s, size_t n) {
    const __m256i space = _mm256_set1_epi8(0x20), none = _mm256_set1_epi8(-1);
    for (size_t i = 0; i < n; i += 32) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i));
        __m256i below = _mm256_and_si256(_mm256_cmpgt_epi8(space, v), _mm256_cmpgt_epi8(v, none));
        __m256i allowed = _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\t')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))),
            _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')));
        __m256i control = _mm256_or_si256(_mm256_andnot_si256(allowed, below), _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x7f)));
        uint64_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(control));
        if (n - i < 32) mask &= (uint64_t{1} << (n - i)) - 1;
        if (mask) return true;
    }
    return false;
}

}  // namespace

uint64_t write_string_avx2(const unsigned char *s, size_t n, char *out) {
    if (has_control(s, n)) return put_hex(s, n, out);
    uint64_t t = strings::put_text<true, avx2_scan>(s, n, out);
    return t != strings::not_text ? t : put_hex(s, n, out);
}

}  // namespace qdl

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
