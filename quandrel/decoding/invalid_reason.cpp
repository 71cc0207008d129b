// SPDX-License-Identifier: BSD-2-Clause
// What the grammar wanted at the byte where a decode refused the bytes. The
// decoders tell only where; this finds why afterwards, so that nothing is
// added to their paths.
#include <cstdint>
#include <cstdlib>

#include "quandrel.h"
#include "rules/grow_array.hpp"
#include "rules/words.hpp"
#include "decoding/decode_reading.hpp"

namespace {

const char *const not_refused = "the bytes are not refused at this offset";
const char *const no_value = "no value begins with this byte";
const char *const digit_wanted = "a digit was expected";
const char *const leading_zero = "a number may not start with 0";
const char *const minus_zero = "an integer may not be -0";
const char *const length_too_long = "a string length past 2^64 - 1";
const char *const key_not_string = "a dictionary key must be a byte string";
const char *const colon_wanted = "a ':' was expected after the length";
const char *const end_wanted = "an 'e' was expected after the digits";
const char *const no_memory = "memory was exhausted finding why";

// Whether a decode of the bytes refuses them at off. Refusing there depends
// on nothing after it, so the off + 1 bytes are decoded, not all of them.
bool refused_at(const unsigned char *d, uint64_t len, uint64_t off, bool *no_mem) {
    if (off >= len) return false;
    uint64_t at = 0;
    int32_t error = 0;
    qdl_value *v = qdl::decode_reading(d, off + 1, &at, &error);
    if (v) {
        qdl_free(v);
        return false;
    }
    *no_mem = error == QDL_ERR_NOMEM;
    return error == QDL_ERR_INVALID && at == off;
}

// The reason at off, for bytes that a decode refused there: the bytes
// before off are then a valid beginning, so their tokens are walked without
// checks, keeping what each open container expects, to find what off
// stands in.
const char *reason_in(const unsigned char *d, uint64_t off) {
    enum expects : uint8_t { top, item, key, value };
    qdl::grow_array<expects, 64> open;
    expects cur = top;
    // A key is followed by its value, a value by the next key.
    auto complete = [&] {
        if (cur == key) cur = value;
        else if (cur == value) cur = key;
    };
    uint64_t p = 0;
    for (;;) {
        const unsigned char c = d[p];
        if (p == off) return cur == key ? key_not_string : no_value;
        if (qdl::is_digit(c)) {
            uint64_t q = p, size = 0;
            for (; q < off && qdl::is_digit(d[q]); ++q) size = size * 10 + (d[q] - '0');
            if (q == off) {
                if (c == '0' && q == p + 1 && qdl::is_digit(d[q])) return leading_zero;
                return qdl::is_digit(d[q]) ? length_too_long : colon_wanted;
            }
            p = q + 1 + size;  // the ':' and the payload, all before off
            complete();
        } else if (c == 'i') {
            uint64_t q = p + 1;
            if (q == off) return digit_wanted;
            if (d[q] == '-' && ++q == off) return d[q] == '0' ? minus_zero : digit_wanted;
            bool zero = d[q] == '0';
            for (++q; q < off && qdl::is_digit(d[q]);) ++q;
            if (q == off) return zero && qdl::is_digit(d[q]) ? leading_zero : end_wanted;
            p = q + 1;
            complete();
        } else if (c == 'l' || c == 'd') {
            if (!open.push(cur)) return no_memory;
            cur = c == 'l' ? item : key;
            ++p;
        } else {  // the 'e' of an open container
            cur = open.items[--open.count];
            ++p;
            complete();
        }
    }
}

}  // namespace

extern "C" const char *qdl_invalid_reason(const void *data, uint64_t len, uint64_t off) {
    const auto *d = static_cast<const unsigned char *>(data);
    bool no_mem = false;
    if (!refused_at(d, len, off, &no_mem)) return no_mem ? no_memory : not_refused;
    return reason_in(d, off);
}
