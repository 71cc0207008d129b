// SPDX-License-Identifier: BSD-2-Clause
// One walk that checks a small value's tokens and writes their text. Every
// refusal here only hands the value to the general loop, so the grammar's
// answers (where a value is invalid, how much more an incomplete one needs)
// come from one place; the checks here must let through exactly what the
// general loop takes, and the text must be the printer's, byte for byte.
//
// Built twice: for every machine, and for machines with AVX2, each with the
// string pieces of its width. Everything here has internal linkage, and a
// file that builds it for AVX2 includes it after its target is in force.
#ifndef QUANDREL_DECODE_PRINTING_WALK_HPP
#define QUANDREL_DECODE_PRINTING_WALK_HPP

#include <bit>
#include <cstdint>
#include <cstring>

#include "rules/lengths.hpp"
#include "rules/text_form.hpp"
#include "decoding/decode_printing.hpp"
#include "decoding/guard_zone.hpp"
#include "decoding/integer_end.hpp"
#include "printing/string_writers.hpp"
#include "value.hpp"

namespace qdl {
namespace {

// Values nest no deeper than this in practice; a deeper one is left to the
// general loop, whose stack grows. One bit a level, and two under them.
constexpr unsigned walk_depth = 62;

// The payload of a string that ends too near the end of the bytes for the
// writers' whole-block reads is copied out, up to this long, with spare
// bytes after it; a longer one is left to the general loop.
constexpr uint64_t tail_most = 256;

// What the walk is inside: a list, a dictionary or nothing yet, as a stack
// of bits in a word, the innermost container's in the lowest bit (1 for a
// list), above a bit that marks the bottom and a 0 for the top level, which
// is no list. Opening and closing a container is a shift, with no byte
// saved or loaded per level; and since the marker bit stands higher the
// deeper the walk is, the largest word it has held tells the depth.
// Whether a dictionary wants a key or a value next is where the walk is in
// its code, not a state it keeps.
constexpr uint64_t at_top = 2;

// What each token reserves before it writes, the separator that the walk
// writes after it included: a string or an integer its text and ", " or
// ": "; an opening bracket itself, since the separator after a container is
// written when it closes; a closing bracket itself and ", ", all of which
// an empty container adds, having no separator to take back. Between two
// reservations no more than the first reserved is written, past the bytes
// that the writers' whole-block stores may leave beyond a text's end.
namespace walk_reserve {
using namespace text_form;
constexpr uint64_t string(uint64_t n) { return quotes + hex_len(n) + separator; }
constexpr uint64_t integer(uint64_t digits) { return digits + separator; }
constexpr uint64_t open = bracket;
constexpr uint64_t close = bracket + separator;
}  // namespace walk_reserve

// The separator's two bytes in a 16-bit word, the first in the low byte.
constexpr uint16_t comma = ',' | ' ' << 8, colon = ':' | ' ' << 8;

// One store where the machine is little-endian, byte by byte elsewhere.
[[gnu::always_inline]] inline void put2(char *o, uint16_t two) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(o, &two, 2);
    } else {
        o[0] = static_cast<char>(two & 0xff);
        o[1] = static_cast<char>(two >> 8);
    }
}

// put_string writes a string's payload between its quotes, as
// text_pieces.hpp does, and returns the length written; write is the
// string writer that it calls for what it does not write itself.
//
// Every item inside a container is followed by ", " at once, and a closing
// bracket takes back the one after the last item (an opening bracket never
// ends in a space, and no item's text does), so that no item asks whether
// one came before it.
//
// Checked: the text may outgrow its room, so each token reserves, before
// its first byte, the most it can write up to the next reservation: its own
// text and the separator written after it (walk_reserve). Unchecked: the
// room holds three times the bytes, which no text of theirs can pass, since
// no token prints as more than three times its own bytes, with the
// separator after it.
template <bool Checked, auto put_string>
bool walk(const unsigned char *const d, const uint64_t n, text_scratch s, printed *r, const string_writer write) {
    using namespace text_form;
    const unsigned char *p = d;
    const unsigned char *const end = d + n;
    uint64_t open = at_top, widest = at_top;
    char *const text = s.data;
    char *o = text;
    char *const limit = text + s.room;
    // The one check of room: the room is limit - o only once o is known not
    // to be past limit, so a token that wrote more than it reserved cannot
    // make the difference wrap and wave the rest of the value through; the
    // walk leaves the value to the general loop instead. The guarded builds
    // stop there, since such a token is a fault of the reservations below.
    auto fits = [&](uint64_t most) {
        if constexpr (!Checked) return true;
        if (o > limit) {
            if constexpr (guarded) text_past_limit();
            return false;
        }
        return static_cast<uint64_t>(limit - o) >= most;
    };

    // The string whose length begins at p: its text at o, and p past it.
    auto string = [&]() __attribute__((always_inline)) {
        length_read l = read_length<false>(p, static_cast<uint64_t>(end - p), 0);
        if (l.status != length_read::ok) return false;
        const unsigned char *payload = p + l.at;
        const uint64_t len = l.size;
        uint64_t after = static_cast<uint64_t>(end - payload);
        if (after < len || !fits(walk_reserve::string(len))) return false;
        if (after - len >= spare_bytes) {
            o += put_string(payload, len, write, o);
        } else if (len <= tail_most) {
            // Too near the end for whole-block reads.
            unsigned char tail[tail_most + spare_bytes];
            std::memcpy(tail, payload, static_cast<size_t>(len));
            std::memset(tail + len, 0, spare_bytes);
            o += put_string(tail, len, write, o);
        } else {
            return false;
        }
        p = payload + len;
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
        uint64_t k = e - at - 1;
        if (!fits(walk_reserve::integer(k))) return false;
        // Short integers in one 8-byte copy, which the text's spare
        // bytes make safe, where 8 bytes follow the 'i': a copy of a
        // length known here, not a call.
        if (k <= 8 && n - at - 1 >= 8)
            std::memcpy(o, p + 1, 8);
        else
            std::memcpy(o, p + 1, static_cast<size_t>(k));
        o += k;
        p = d + e + 1;
    } else if (c == 'l' || c == 'd') {
        if ((open >> (walk_depth + 1)) != 0 || !fits(walk_reserve::open)) return false;
        *o++ = c == 'l' ? '[' : '{';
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
    if (open == at_top) {
        if constexpr (guarded) {
            if (o > limit) text_past_limit();
        }
        const uint64_t deepest = static_cast<uint64_t>(std::bit_width(widest)) - 2;
        *r = {static_cast<uint64_t>(p - d), static_cast<uint64_t>(o - text), deepest};
        return true;
    }
    put2(o, comma);
    o += separator;
    if (open & 1) goto value;
key:  // a key, or the end of the dictionary
    if (p == end) return false;
    if (is_digit(*p)) {
        if (!string()) return false;
        put2(o, colon);
        o += separator;
        goto value;
    }
    if (*p != 'e') return false;  // a key must be a string
close:
    if (!fits(walk_reserve::close)) return false;
    if (o[-1] == ' ') o -= separator;
    *o++ = (open & 1) ? ']' : '}';
    ++p;
    open >>= 1;
    goto item_done;
}

// The walk for d[0..n): unchecked where three times the bytes fit the room.
template <auto put_string>
bool walk_for(const unsigned char *d, uint64_t n, text_scratch s, printed *r, string_writer write) {
    constexpr uint64_t per_byte = 3;
    if (n <= s.room / per_byte) return walk<false, put_string>(d, n, s, r, write);
    return walk<true, put_string>(d, n, s, r, write);
}

}  // namespace
}  // namespace qdl

#endif
