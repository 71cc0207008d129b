// SPDX-License-Identifier: BSD-2-Clause
// Eight bytes at a time: loading them as one word, and testing all of them
// at once without carries from one byte into the next.
#ifndef QUANDREL_RULES_WORDS_HPP
#define QUANDREL_RULES_WORDS_HPP

#include <bit>
#include <cstdint>
#include <cstring>

namespace qdl {

// Every byte of a word set to 0x01, and to 0x80.
constexpr uint64_t ones = 0x0101010101010101u;
constexpr uint64_t highs = 0x8080808080808080u;

// 8 bytes as a little-endian word, whatever the machine's byte order, so
// that the first byte is the lowest; on little-endian machines this is one
// load.
[[gnu::always_inline]] inline uint64_t load_le64(const unsigned char *s) {
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t w;
        std::memcpy(&w, s, 8);
        return w;
    } else {
        uint64_t w = 0;
        for (int i = 7; i >= 0; --i) w = w << 8 | s[i];
        return w;
    }
}

// w stored as 8 bytes, its lowest first, as load_le64 reads them.
[[gnu::always_inline]] inline void store_le64(unsigned char *s, uint64_t w) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(s, &w, 8);
    } else {
        for (int i = 0; i < 8; ++i) s[i] = static_cast<unsigned char>(w >> (8 * i));
    }
}

// The bytes of w that are not ASCII digits, each marked by its top bit.
// After the xor a digit is 0..9; adding 0x76 to the low 7 bits sets the top
// bit from 10 up.
[[gnu::always_inline]] inline uint64_t non_digits(uint64_t w) {
    uint64_t x = w ^ (0x30 * ones);
    return (((x & ~highs) + 0x76 * ones) | x) & highs;
}

// Per byte, without carries between bytes: with the top bit of every byte
// cleared (low), adding 0x80 - k sets it where the rest is at least k.
// The low 7 bits plus 0x7f reach the top bit unless they are zero, so the
// and of such sums, each over the bits xor a byte, has its top bit clear
// exactly where the bits equal one of those bytes: one test for several.

// The bytes of w that end a run of plain text in a JSON string: '"', '\\',
// control bytes and every byte from 0x80 up; with del, DEL too, which the
// text form does not hold.
template <bool Del = false>
[[gnu::always_inline]] inline uint64_t json_string_stops(uint64_t w) {
    uint64_t low = w & ~highs;
    uint64_t kept = ((low ^ ('"' * ones)) + 0x7f * ones) & ((low ^ ('\\' * ones)) + 0x7f * ones) &
                    (low + (0x80 - 0x20) * ones);  // and from the space up
    if (Del) kept &= ~(low + ones);                // all but 0x7f
    return (w | ~kept) & highs;
}

[[gnu::always_inline]] inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The zero bytes of w, each marked by its top bit; only the lowest mark is
// exact (a borrow may mark a 0x01 byte above a zero one), which is all the
// callers use.
[[gnu::always_inline]] inline uint64_t zero_bytes(uint64_t w) {
    return (w - ones) & ~w & highs;
}

// The index of the first marked byte of a non-zero mask.
[[gnu::always_inline]] inline unsigned first_marked(uint64_t mask) {
    return static_cast<unsigned>(std::countr_zero(mask)) / 8;
}

// The number written by the first k digits of w (1 <= k <= 8), without a
// loop. Subtracting '0' from every byte cannot disturb the digits, since a
// borrow only moves up from a byte below '0', and every byte above the
// digits is shifted out, leaving leading zeros; three multiplications then
// combine the digits in pairs, fours and eights.
[[gnu::always_inline]] inline uint64_t parse_digits(uint64_t w, unsigned k) {
    uint64_t x = (w - 0x30 * ones) << (8 * (8 - k));
    x = x * 10 + (x >> 8);
    return (((x & 0x000000ff000000ffu) * (100 + (uint64_t{1000000} << 32))) +
            (((x >> 16) & 0x000000ff000000ffu) * (1 + (uint64_t{10000} << 32)))) >> 32;
}

}  // namespace qdl

#endif
