// SPDX-License-Identifier: BSD-2-Clause
// The decoder's walk built for AVX2: a string of up to 32 bytes is
// classified and written from one 32-byte load, hex and text with escapes
// or multi-byte characters included, where the walk for every machine
// hands much of that to the string writer. Nothing in it runs unless the
// machine has AVX2.
#include "decoding/decode_printing.hpp"

#if defined(QDL_HAVE_AVX2)

// As in the AVX2 writer, everything shared with the code for every machine
// is included first, built for every machine.
#include <immintrin.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "rules/lengths.hpp"
#include "rules/text_form.hpp"
#include "rules/words.hpp"
#include "decoding/integer_end.hpp"
#include "printing/string_writers.hpp"
#include "printing/utf8_fault_tables.hpp"
#include "value.hpp"

#include "avx2/avx2_begin.hpp"

#include "printing/string_rules.hpp"
#include "avx2/avx2_blocks.hpp"
#include "decoding/decode_printing_walk.hpp"

namespace qdl {

namespace {

// As pieces::put_string: the payload of len bytes at s between its quotes,
// with 32 readable bytes after it and text_spare bytes to spare in out. Up
// to 32 bytes, by the writers' rules on one block: binary (a control byte,
// text that begins "0x", or UTF-8 that is not well formed) in hex; text
// copied whole, its escapes written in place, unless it holds a character
// that the rules decide one by one, which is the writer's. A longer string
// is the writer's too, unless its first block already makes it binary.
[[gnu::always_inline]] inline uint64_t put_string32(const unsigned char *s, uint64_t len, string_writer write,
                                                    char *out) {
    out[0] = '"';
    char *o = out + 1;
    uint64_t w;
    if (len <= 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s));
        // A 64-bit shift takes len = 32 without a branch.
        const uint32_t in_payload = static_cast<uint32_t>((uint64_t{1} << len) - 1);
        const __m256i escaped = escaped_lanes(v), outside = outside_printable(v);
        const uint32_t stops = bits(_mm256_or_si256(outside, escaped)) & in_payload;
        const bool hex_like = text_form::starts_hex(s, static_cast<size_t>(len));
        if ((stops | hex_like) == 0) {
            // Most keys and short values: plain text, copied at once.
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(o), v);
            out[len + 1] = '"';
            return len + 2;
        }
        const uint32_t escapes = bits(escaped) & in_payload, high = bits(v) & in_payload;
        const uint32_t controls = control_bits(stops, escapes, high);
        bool binary = controls != 0 || hex_like;
        bool copied = !binary;
        if (copied && high) {
            // Past the payload the lanes are zero, so a character cut off
            // by its end shows as a fault; one that runs on past a whole
            // block of 32 would not, and is left to the writer.
            __m256i u = first_lanes(v, len);
            if (has_utf8_fault(u)) {
                binary = true;
                copied = false;
            } else if (len == 32 || has_unusual(u, in_payload)) {
                copied = false;
            }
        }
        if (binary) {
            std::memcpy(o, text_form::hex_prefix, text_form::hex_prefix_len);
            put_hex_block(v, o + text_form::hex_prefix_len);
            w = text_form::hex_len(len);
        } else if (copied) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(o), v);
            w = escape_in_place(s, escapes, len, o);
        } else {
            w = write(s, static_cast<size_t>(len), o);
        }
    } else if (const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s));
               control_bits(bits(outside_printable(v)), bits(escaped_lanes(v)), bits(v)) != 0 ||
               text_form::starts_hex(s, static_cast<size_t>(len))) {
        // A control byte in the first block makes the whole string binary,
        // as the writer would find at its first block: node lists and
        // other long binary are written in hex here.
        w = put_hex(s, static_cast<size_t>(len), o);
    } else {
        w = write(s, static_cast<size_t>(len), o);
    }
    out[w + 1] = '"';
    return w + 2;
}

}  // namespace

bool decode_printing_avx2(const unsigned char *d, uint64_t n, text_scratch s, printed *r, string_writer write) {
    return walk_for<put_string32>(d, n, s, r, write);
}

}  // namespace qdl

#include "avx2/avx2_end.hpp"

#endif
