// SPDX-License-Identifier: BSD-2-Clause
// The walk that checks a small value whole in the bytes at hand for a
// caller that reads it through its parts: no text is written, only the sums
// that the printer needs should it be asked for one later (the bound on the
// text, the depth), the same sums as the general loop's. Every refusal
// only hands the value to the general loop, which reads it again from its
// first byte and gives the answer, so the checks here must let through
// exactly what the general loop takes.
#ifndef QUANDREL_DECODE_READING_WALK_HPP
#define QUANDREL_DECODE_READING_WALK_HPP

#include <bit>
#include <cstdint>

#include "rules/lengths.hpp"
#include "rules/text_form.hpp"
#include "decoding/integer_end.hpp"

namespace qdl {
namespace {

struct walked {
    uint64_t len;         // the value's bytes
    uint64_t text_bound;  // the most that its text can take
    uint64_t depth;       // the most containers open at once
};

// As the printing walk keeps it: what the walk is inside as a stack of bits
// in one word, the innermost container's in the lowest bit (1 for a list),
// above a marker bit and a 0 for the top level; the deepest the walk has
// been is the highest word it has held. Deeper values go to the general
// loop.
constexpr unsigned reading_depth = 62;
constexpr uint64_t reading_top = 2;

// A value that goes on past this many bytes is left to the general loop,
// which reads a large value's many tokens faster; what the walk read of it
// is then read again, a small part of such a value.
constexpr uint64_t reading_most = 64 * 1024;

[[gnu::always_inline]] inline bool walk_reading(const unsigned char *const d, const uint64_t n, walked *r) {
    using namespace text_form;
    const unsigned char *p = d;
    const unsigned char *const end = d + n;
    uint64_t open = reading_top, widest = reading_top;
    uint64_t bound = 0;

    // The string whose length begins at p: p past it.
    auto string = [&]() __attribute__((always_inline)) {
        length_read l = read_length<false>(p, static_cast<uint64_t>(end - p), 0);
        if (l.status != length_read::ok) return false;
        const unsigned char *payload = p + l.at;
        if (static_cast<uint64_t>(end - payload) < l.size) return false;
        bound += string_most(l.size);
        p = payload + l.size;
        return true;
    };

value:  // a value: at the top, in a list, or after a key
    if (p == end) return false;
    if (const unsigned char c = *p; is_digit(c)) {
        if (!string()) return false;
    } else if (c == 'i') {
        uint64_t at = static_cast<uint64_t>(p - d);
        uint64_t bad = 0, ran_out = 0, e = integer_end(d, n, at, 0, &bad, &ran_out);
        if (e <= 1) return false;
        bound += integer_most(e - at - 1);
        p = d + e + 1;
    } else if (c == 'l' || c == 'd') {
        if ((open >> (reading_depth + 1)) != 0) return false;
        bound += open_most;
        open = open << 1 | (c == 'l');
        if (open > widest) widest = open;
        ++p;
        if (c == 'l') goto value;
        goto key;
    } else if (c == 'e' && (open & 1)) {
        goto close;
    } else {
        return false;
    }
item_done:  // a value is complete
    if (open == reading_top) {
        *r = {static_cast<uint64_t>(p - d), bound, static_cast<uint64_t>(std::bit_width(widest)) - 2};
        return true;
    }
    if (static_cast<uint64_t>(p - d) > reading_most) return false;
    if (open & 1) goto value;
key:  // a key, or the end of the dictionary
    if (p == end) return false;
    if (is_digit(*p)) {
        if (!string()) return false;
        goto value;
    }
    if (*p != 'e') return false;  // a key must be a string
close:
    bound += close_most;
    ++p;
    open >>= 1;
    goto item_done;
}

}  // namespace
}  // namespace qdl

#endif
