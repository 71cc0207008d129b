// SPDX-License-Identifier: BSD-2-Clause
// A string's announced length, read once for the decoder, which checks it,
// the printer and the reading calls, and written once for the writer and
// untrepix's reader.
#ifndef QUANDREL_RULES_LENGTHS_HPP
#define QUANDREL_RULES_LENGTHS_HPP

#include <cstddef>
#include <cstdint>

#include "words.hpp"

namespace qdl {

// The first index from q on that does not hold a digit, or n. Whole words
// are tested while 8 bytes remain, and never past n.
[[gnu::always_inline]] inline uint64_t skip_digits(const unsigned char *d, uint64_t n, uint64_t q) {
    for (; n - q >= 8; q += 8)
        if (uint64_t m = non_digits(load_le64(d + q))) return q + first_marked(m);
    while (q < n && is_digit(d[q])) ++q;
    return q;
}

struct length_read {
    enum status_t : uint8_t { ok, ran_out, invalid } status;
    uint64_t size;  // ok: the length
    uint64_t at;    // ok: where the payload begins; invalid: the byte refused
};

// The length whose first digit is d[q], of n bytes. Trusted: the bytes
// have been checked (and spare bytes follow them), so nothing is checked
// again and n is not looked at.
//
// Lengths of one or two digits, most of them by far (keys, hashes, short
// values), are read byte by byte: the next token's place then follows from
// a couple of loads, with no word to scan in between. Up to 7 digits come
// from one word; longer ones digit by digit, with a check for overflow
// only past the 19 that always fit in 64 bits.
template <bool Trusted>
[[gnu::always_inline]] inline length_read read_length(const unsigned char *d, uint64_t n, uint64_t q) {
    const unsigned c = d[q];
    if (Trusted || n - q >= 3) {
        if (d[q + 1] == ':') return {length_read::ok, c - '0', q + 2};
        if (d[q + 2] == ':' && (Trusted || (c != '0' && is_digit(d[q + 1]))))
            return {length_read::ok, (c - '0') * 10 + (d[q + 1] - '0'), q + 3};
    }
    if (Trusted || n - q >= 8) {
        uint64_t w = load_le64(d + q);
        if (uint64_t marks = non_digits(w)) {
            unsigned k = first_marked(marks);
            if (!Trusted && (static_cast<unsigned char>(w >> (8 * k)) != ':' || (c == '0' && k > 1)))
                return {length_read::invalid, 0, q + (c == '0' ? 1 : k)};
            return {length_read::ok, parse_digits(w, k), q + k + 1};
        }
    }
    uint64_t size = 0, end;
    if (Trusted) {
        for (end = q; d[end] != ':'; ++end) size = size * 10 + (d[end] - '0');
        return {length_read::ok, size, end + 1};
    }
    if (c == '0') {
        end = q + 1;  // a leading zero stands alone
    } else {
        end = skip_digits(d, n, q);
        uint64_t safe = end - q < 19 ? end : q + 19;
        for (; q < safe; ++q) size = size * 10 + (d[q] - '0');
        for (; q < end; ++q) {
            unsigned digit = d[q] - '0';
            if (size > (UINT64_MAX - digit) / 10) return {length_read::invalid, 0, q};
            size = size * 10 + digit;
        }
    }
    if (end == n) return {length_read::ran_out, 0, end};
    if (d[end] != ':') return {length_read::invalid, 0, end};
    return {length_read::ok, size, end + 1};
}

// The decimal digits of n at to, most significant first; returns how
// many. One or two digits, most lengths by far, go without a loop.
[[gnu::always_inline]] inline size_t put_decimal(unsigned char *to, uint64_t n) {
    if (n < 10) {
        to[0] = static_cast<unsigned char>('0' + n);
        return 1;
    }
    if (n < 100) {
        to[0] = static_cast<unsigned char>('0' + n / 10);
        to[1] = static_cast<unsigned char>('0' + n % 10);
        return 2;
    }
    unsigned char digits[20];
    size_t k = 0;
    for (; n; n /= 10) digits[k++] = static_cast<unsigned char>('0' + n % 10);
    for (size_t i = 0; i < k; ++i) to[i] = digits[k - 1 - i];
    return k;
}

// A string's length and ':' written at to; returns how many bytes.
[[gnu::always_inline]] inline size_t put_length(unsigned char *to, uint64_t n) {
    size_t k = put_decimal(to, n);
    to[k] = ':';
    return k + 1;
}

}  // namespace qdl

#endif
