// SPDX-License-Identifier: BSD-2-Clause
// One walk that checks a small value's tokens and writes their text. Every
// refusal here only hands the value to the general loop, so the grammar's
// answers (where a value is invalid, how much more an incomplete one needs)
// come from one place; the checks here must let through exactly what the
// general loop takes, and the text must be the printer's, byte for byte.
#include "decode_printing.hpp"

#include <bit>
#include <cstring>

#include "bits/lengths.hpp"
#include "bits/text_form.hpp"
#include "bits/words.hpp"
#include "frame.hpp"
#include "integer_end.hpp"
#include "string_writers.hpp"
#include "text_pieces.hpp"
#include "value.hpp"

namespace qdl {

namespace {

// Values nest no deeper than this in practice; a deeper one is left to the
// general loop, whose stack grows.
constexpr unsigned walk_depth = 64;

// The payload of a string that ends too near the end of the bytes for the
// writers' whole-block reads is copied out, up to this long, with spare
// bytes after it; a longer one is left to the general loop.
constexpr uint64_t tail_most = 256;

// The innermost open container's state tells which separator an item there
// leaves owed. A container's state is saved when one opens inside it and
// comes back when that closes.
using enum frame;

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

// Checked: the text may outgrow its room, so each token asks for what it
// can take first. Unchecked: the room holds three times the bytes, which no
// text of theirs can pass, since no token prints as more than three times
// its own bytes.
template <bool Checked>
bool walk(const unsigned char *const d, const uint64_t n, text_scratch s, printed *r) {
    using namespace text_form;
    const string_writer write = chosen_string_writer();
    const unsigned char *p = d;
    const unsigned char *const end = d + n;
    frame saved[walk_depth];
    unsigned depth = 0, deepest = 0;
    frame cur = top_level;
    char *const text = s.data;
    char *o = text;
    char *const limit = text + s.room;
    // The separator that the item before left owed: none after an opening
    // bracket, ": " after a key, ", " after anything else; sep is written
    // always, and o moves by owed.
    unsigned owed = 0;
    uint16_t sep = comma;
    auto fits = [&](uint64_t most) { return !Checked || static_cast<uint64_t>(limit - o) >= most; };

    for (;;) {
        if (p == end) return false;
        const unsigned char c = *p;
        if (is_digit(c)) {
            length_read l = read_length<false>(p, static_cast<uint64_t>(end - p), 0);
            if (l.status != length_read::ok) return false;
            const unsigned char *payload = p + l.at;
            const uint64_t len = l.size;
            uint64_t after = static_cast<uint64_t>(end - payload);
            if (after < len || !fits(string_most(len))) return false;
            put2(o, sep);
            o += owed;
            if (after - len >= spare_bytes) {
                o += pieces::put_string(payload, len, write, o);
            } else if (len <= tail_most) {
                // Too near the end for whole-block reads.
                unsigned char tail[tail_most + spare_bytes];
                std::memcpy(tail, payload, static_cast<size_t>(len));
                std::memset(tail + len, 0, spare_bytes);
                o += pieces::put_string(tail, len, write, o);
            } else {
                return false;
            }
            p = payload + len;
            sep = cur == dict_key ? colon : comma;
        } else if (c == 'e') {
            if ((cur != in_list && cur != dict_key) || !fits(close_most)) return false;
            *o++ = cur == in_list ? ']' : '}';
            ++p;
            cur = saved[--depth];
            sep = comma;
        } else if (cur == dict_key) {
            return false;  // a key must be a string
        } else if (c == 'i') {
            uint64_t at = static_cast<uint64_t>(p - d);
            uint64_t bad = 0, ran_out = 0, e = integer_end(d, n, at, 0, &bad, &ran_out);
            if (e <= 1) return false;
            uint64_t k = e - at - 1;
            if (!fits(integer_most(k))) return false;
            put2(o, sep);
            o += owed;
            // Short integers in one 8-byte copy, which the text's spare
            // bytes make safe, where 8 bytes follow the 'i'.
            std::memcpy(o, p + 1, k <= 8 && n - at - 1 >= 8 ? 8 : static_cast<size_t>(k));
            o += k;
            p = d + e + 1;
            sep = comma;
        } else if (c == 'l' || c == 'd') {
            if (depth == walk_depth || !fits(open_most)) return false;
            put2(o, sep);
            o += owed;
            *o++ = c == 'l' ? '[' : '{';
            saved[depth++] = cur;
            if (depth > deepest) deepest = depth;
            cur = c == 'l' ? in_list : dict_key;
            ++p;
            owed = 0;
            continue;
        } else {
            return false;
        }
        // A value (or a key) is complete.
        owed = separator;
        if (cur == top_level) {
            *r = {static_cast<uint64_t>(p - d), static_cast<uint64_t>(o - text), deepest};
            return true;
        }
        cur = after_item(cur);
    }
}

}  // namespace

bool decode_printing(const unsigned char *d, uint64_t n, text_scratch s, printed *r) {
    constexpr uint64_t per_byte = 3;
    if (n <= s.room / per_byte) return walk<false>(d, n, s, r);
    return walk<true>(d, n, s, r);
}

}  // namespace qdl
