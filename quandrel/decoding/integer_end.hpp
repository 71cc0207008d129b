// SPDX-License-Identifier: BSD-2-Clause
// Where an integer token ends, and whether it is well formed: read the same
// way by the decoder and by its walk that writes a small value's text.
#ifndef QUANDREL_INTEGER_END_HPP
#define QUANDREL_INTEGER_END_HPP

#include <cstdint>

#include "rules/lengths.hpp"
#include "rules/words.hpp"

namespace qdl {

// The integer whose 'i' is at pos, in n bytes: where its 'e' is, 0 when the
// bytes end first (where its digits ran out is kept in *digits_to when they
// end inside them), or, with *bad set, 1 when it is malformed. resumed: a
// long integer that ran out last time goes on from there.
[[gnu::always_inline]] inline uint64_t integer_end(const unsigned char *d, uint64_t n, uint64_t pos, uint64_t resumed,
                                                   uint64_t *bad, uint64_t *digits_to) {
    uint64_t start = pos + 1;
    if (n - start >= 8) {
        // The usual case, a well-formed integer of up to 6 digits, is read
        // from one word: where it ends comes straight from the first 'e',
        // and whether it is well formed is checked beside that, not before
        // it, so the next item's place is known early. Anything else is
        // left to the byte-wise reading below.
        uint64_t w = load_le64(d + start);
        uint64_t ends = zero_bytes(w ^ ('e' * ones));
        unsigned k = ends ? first_marked(ends) : 8;  // digits and sign
        unsigned negative = (w & 0xff) == '-';
        unsigned first = static_cast<unsigned char>(w >> (8 * negative));
        uint64_t body = (uint64_t{1} << (8 * (k & 7))) - (uint64_t{1} << (8 * negative));
        if (k < 8 && k > negative && (non_digits(w) & body) == 0 && (first != '0' || k == 1)) return start + k;
    }
    if (start == n) return 0;
    uint64_t q = start + (d[start] == '-');
    if (q == n) return 0;
    if (resumed != 0 || static_cast<unsigned char>(d[q] - '1') <= 8) {
        // A long integer that comes in many pieces is read once: where its
        // digits ran out is kept.
        q = skip_digits(d, n, resumed != 0 ? resumed : q + 1);
        if (q == n) {
            *digits_to = q;
            return 0;
        }
    } else if (d[q] != '0' || q != start) {
        *bad = q;  // "-0", or no digit at all
        return 1;
    } else {
        ++q;
    }
    if (q == n) return 0;
    if (d[q] != 'e') {
        *bad = q;
        return 1;
    }
    return q;
}

}  // namespace qdl

#endif
