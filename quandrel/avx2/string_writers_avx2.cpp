// SPDX-License-Identifier: BSD-2-Clause
// The writer for machines with AVX2: 32 bytes a step, for the plain runs of
// text and for hex. Nothing in it runs unless the machine has AVX2.
#include "printing/string_writers.hpp"

#if defined(QDL_HAVE_AVX2)

// Everything the code below shares with the portable writer is included
// first, for every machine. Only what follows is built for AVX2: the string
// rules, which have internal linkage, and this file's own code. A copy of a
// shared inline function that this file leaves for the linker (a debug
// build leaves some) is then one built for every machine too.
#include <immintrin.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rules/text_form.hpp"
#include "rules/words.hpp"
#include "printing/utf8_fault_tables.hpp"

#include "avx2/avx2_begin.hpp"

#include "printing/string_rules.hpp"
#include "avx2/avx2_blocks.hpp"

namespace qdl {

namespace {

// The payload as text; not_text when it must be printed in hex: it holds
// a control byte that text does not take, or is not well-formed UTF-8, or
// begins as hex does. A block of 32 bytes,
// starting at a character, is copied whole; the escapes in it are written
// in place, one after another, and its multi-byte characters are checked
// all at once. A block whose characters are not all plain well-formed ones
// goes up to its first escape or non-ASCII byte as a block and on from
// there a character at a time, by the rules that every writer shares. The
// reads and writes of whole blocks past the end are covered by the spare
// bytes after a value and after a text.
uint64_t put_text(const unsigned char *s, size_t n, char *out) {
    if (text_form::starts_hex(s, n)) return strings::not_text;
    size_t i = 0;
    uint64_t w = 0;
    while (i < n) {
        size_t left = n - i;
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + w), v);
        __m256i escaped = escaped_lanes(v);
        uint32_t escapes = bits(escaped);
        uint32_t high = bits(v);
        uint32_t controls = control_bits(bits(outside_printable(v)), escapes, high);
        size_t limit = left < 32 ? left : 32;
        if (left < 32) {
            uint32_t in_payload = (uint32_t{1} << left) - 1;
            high &= in_payload;
            controls &= in_payload;
        }
        if (controls) return strings::not_text;
        if (high) {
            // Past the payload's end the lanes are zero, so a character
            // cut off by the end shows as a fault. Else the last character
            // may run on into the next block: it is left to that one.
            __m256i u = first_lanes(v, left);
            if (has_utf8_fault(u)) return strings::not_text;
            if (left >= 32) {
                // A lead in the last three bytes whose character runs on
                // past them: chosen without a branch, since where
                // characters fall is as good as random.
                const unsigned char *last = s + i + 29;
                limit = last[2] >= 0xc0 ? 31 : last[1] >= 0xe0 ? 30 : last[0] >= 0xf0 ? 29 : 32;
            }
            // A mark shows in a character's last byte, so one at limit or
            // after it belongs to a later block.
            uint32_t upto = limit < 32 ? (uint32_t{1} << limit) - 1 : ~uint32_t{0};
            if (has_unusual(u, upto)) {
                uint32_t first = escapes | high;
                size_t plain = static_cast<size_t>(std::countr_zero(first));
                w += plain;
                i += plain;
                strings::step st = strings::text_char(s + i, n - i, out + w);
                if (st.in == 0) return strings::not_text;
                i += st.in;
                w += st.out;
                continue;
            }
        }
        if (limit < 32) escapes &= (uint32_t{1} << limit) - 1;
        w += escape_in_place(s + i, escapes, limit, out + w);
        i += limit;
    }
    return w;
}

}  // namespace

uint64_t write_string_avx2(const unsigned char *s, size_t n, char *out) {
    uint64_t t = put_text(s, n, out);
    return t != strings::not_text ? t : put_hex(s, n, out);
}

}  // namespace qdl

#include "avx2/avx2_end.hpp"

#endif
