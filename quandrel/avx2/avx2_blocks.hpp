// SPDX-License-Identifier: BSD-2-Clause
// The 32-byte steps that the AVX2 code shares: the AVX2 string writer and
// the decoder's walk built for AVX2. Included only after the files' AVX2
// target is in force, and after string_rules.hpp; everything here has
// internal linkage, so that no copy of it can stand in for code that a
// machine without AVX2 runs.
#ifndef QUANDREL_AVX2_BLOCKS_HPP
#define QUANDREL_AVX2_BLOCKS_HPP

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rules/text_form.hpp"
#include "printing/string_rules.hpp"
#include "printing/utf8_fault_tables.hpp"

namespace qdl {
namespace {

// Every byte value in 32 lanes, loaded where it is used: a vector built
// from an immediate costs three instructions each time, since no vector
// register keeps a value across the calls around the steps.
struct splats {
    alignas(32) unsigned char of[256][32];
};
constexpr splats splat_rows = [] {
    splats t{};
    for (int b = 0; b < 256; ++b)
        for (auto &lane : t.of[b]) lane = static_cast<unsigned char>(b);
    return t;
}();

[[gnu::always_inline]] inline __m256i splat(uint8_t c) {
    return *reinterpret_cast<const volatile __m256i *>(splat_rows.of[c]);
}

// The top bit of each of the 32 bytes of v.
[[gnu::always_inline]] inline uint32_t bits(__m256i v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }

[[gnu::always_inline]] inline __m256i at_least(__m256i v, uint8_t lo) {
    return _mm256_cmpeq_epi8(_mm256_max_epu8(v, splat(lo)), v);
}

[[gnu::always_inline]] inline __m256i in_range(__m256i v, uint8_t lo, uint8_t hi) {
    __m256i t = _mm256_sub_epi8(v, splat(lo));
    return _mm256_cmpeq_epi8(_mm256_min_epu8(t, splat(static_cast<uint8_t>(hi - lo))), t);
}

[[gnu::always_inline]] inline __m256i is(__m256i v, uint8_t c) {
    return _mm256_cmpeq_epi8(v, splat(c));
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

// A table of 16 bytes in both 128-bit lanes, for nibble_lookup, kept so in
// memory: one load gives it, where a broadcast from 16 bytes is built with
// a load and an insert.
struct lane_table {
    alignas(32) unsigned char at[32];
};

// The first 16 bytes of t (a string's NUL left out).
template <typename Byte, size_t N>
    requires(N >= 16)
constexpr lane_table in_both_lanes(const Byte (&t)[N]) {
    lane_table r{};
    for (int i = 0; i < 32; ++i) r.at[i] = static_cast<unsigned char>(t[i % 16]);
    return r;
}

[[gnu::always_inline]] inline __m256i table16(const lane_table &t) {
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(t.at));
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

constexpr lane_table escaped_by_nibble_lanes = in_both_lanes(escaped_by_nibble.at);

[[gnu::always_inline]] inline __m256i escaped_lanes(__m256i v) {
    return _mm256_cmpeq_epi8(nibble_lookup(table16(escaped_by_nibble_lanes), v), v);
}

constexpr lane_table first_high_lanes = in_both_lanes(faults::by_first_high);
constexpr lane_table first_low_lanes = in_both_lanes(faults::by_first_low);
constexpr lane_table second_high_lanes = in_both_lanes(faults::by_second_high);

// The faults that a block shows, by the tables, in the lanes of the bytes
// that show them.
[[gnu::always_inline]] inline __m256i utf8_faults(__m256i v) {
    const __m256i low_nibble = splat(0x0f);
    __m256i prev1 = earlier<1>(v);
    __m256i pairs = _mm256_and_si256(
        _mm256_and_si256(nibble_lookup(table16(first_high_lanes), _mm256_and_si256(_mm256_srli_epi16(prev1, 4), low_nibble)),
                         nibble_lookup(table16(first_low_lanes), _mm256_and_si256(prev1, low_nibble))),
        nibble_lookup(table16(second_high_lanes), _mm256_and_si256(_mm256_srli_epi16(v, 4), low_nibble)));
    __m256i asked = _mm256_or_si256(at_least(earlier<2>(v), 0xe0), at_least(earlier<3>(v), 0xf0));
    return _mm256_xor_si256(pairs, _mm256_and_si256(asked, splat(faults::two_conts)));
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

// Whether the lanes of v marked in lanes show one of the characters above.
// They are looked for only where v holds a byte that one of them turns on
// (C2, E2, EF, BF), which most text, whatever its script, does not.
[[gnu::always_inline]] inline bool has_unusual(__m256i v, uint32_t lanes) {
    uint32_t leads = bits(_mm256_or_si256(_mm256_or_si256(is(v, 0xc2), is(v, 0xe2)), _mm256_or_si256(is(v, 0xef), is(v, 0xbf))));
    return (leads & lanes) && (bits(unusual_characters(v)) & lanes);
}

// Whether v, as UTF-8, shows a fault in any lane.
[[gnu::always_inline]] inline bool has_utf8_fault(__m256i v) {
    return bits(_mm256_cmpeq_epi8(utf8_faults(v), _mm256_setzero_si256())) != ~uint32_t{0};
}

// The first limit bytes of the block at s as text, whose 32 bytes are
// already stored at out: each escape marked in escapes (a bit per byte,
// none at limit or past it) is written in place, and the bytes after it
// are stored again after it. Returns the length written.
[[gnu::always_inline]] inline uint64_t escape_in_place(const unsigned char *s, uint32_t escapes, uint64_t limit,
                                                       char *out) {
    uint64_t w = 0, from = 0;  // the bytes from from on are in place at out + w
    while (escapes) {
        uint64_t at = static_cast<uint64_t>(std::countr_zero(escapes));
        escapes &= escapes - 1;
        w += at - from;
        out[w] = '\\';
        out[w + 1] = strings::escapes.of[s[at]];
        w += 2;
        from = at + 1;
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + w),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + from)));
    }
    return w + limit - from;
}

// 32 lanes of 0xff, then 32 of zero: loaded from 32 - k, the first k lanes
// are kept.
alignas(64) constexpr unsigned char keep_first[64] = {
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// The first k lanes of v (k up to 32), the others zero: past a payload's
// end, so that a character cut off by it shows as a fault.
[[gnu::always_inline]] inline __m256i first_lanes(__m256i v, uint64_t k) {
    return _mm256_and_si256(v, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(keep_first + 32 - (k < 32 ? k : 32))));
}

// The lanes of the bytes below the space, DEL and those from 0x80 up: one
// more than each byte, signed, is below 0x21 just there.
[[gnu::always_inline]] inline __m256i outside_printable(__m256i v) {
    return _mm256_cmpgt_epi8(splat(0x21), _mm256_add_epi8(v, splat(1)));
}

// The control bytes that make a string binary, a bit each: those outside
// the printable ones (outside: of outside_printable), less the escaped ones
// and those from 0x80 up (escapes and high: of escaped_lanes and of the
// bytes themselves).
[[gnu::always_inline]] inline uint32_t control_bits(uint32_t outside, uint32_t escapes, uint32_t high) {
    return outside & ~(escapes | high);
}

constexpr lane_table hex_digit_lanes = in_both_lanes(text_form::hex_digits);

// The 32 bytes of v in hex, 64 digits at out. Each nibble looks up its
// digit, and the high and low digits are interleaved; unpacking works
// within 128-bit lanes, so the lanes are put back in order before the
// stores.
[[gnu::always_inline]] inline void put_hex_block(__m256i v, char *out) {
    const __m256i digits = table16(hex_digit_lanes);
    const __m256i nibble = splat(0x0f);
    __m256i hi = _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
    __m256i lo = _mm256_shuffle_epi8(digits, _mm256_and_si256(v, nibble));
    __m256i a = _mm256_unpacklo_epi8(hi, lo), b = _mm256_unpackhi_epi8(hi, lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_permute2x128_si256(a, b, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32), _mm256_permute2x128_si256(a, b, 0x31));
}

// The n bytes at s in hex, prefix and digits, a block at a time; the last
// block may read past the payload and write past the digits, as the
// writers' blocks do.
[[gnu::always_inline]] inline uint64_t put_hex(const unsigned char *s, size_t n, char *out) {
    std::memcpy(out, text_form::hex_prefix, text_form::hex_prefix_len);
    char *o = out + text_form::hex_prefix_len;
    for (size_t i = 0; i < n; i += 32) put_hex_block(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i)), o + 2 * i);
    return text_form::hex_len(n);
}

}  // namespace
}  // namespace qdl

#endif
