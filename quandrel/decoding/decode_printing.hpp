// SPDX-License-Identifier: BSD-2-Clause
// The decoder's walk for a small value that is whole in the bytes at hand:
// it checks the value and writes its text in the same pass, so that the
// value carries its text and printing it is a copy. Anything else (bytes
// that end or go wrong, containers nested deeper than the walk keeps, a
// text past the room it has) is left to the decoder's general loop, which
// reads the value again from its first byte and gives the answer.
#ifndef QUANDREL_DECODE_PRINTING_HPP
#define QUANDREL_DECODE_PRINTING_HPP

#include <cstdint>

#include "printing/string_writers.hpp"

namespace qdl {

// Where the walk writes a text: a block of the caller's, whose last
// text_spare bytes are for the writers' whole-block stores past a text's
// end. A value whose text does not fit is printed from its bytes when
// asked for, as a large value's always is, so that the walk allocates
// nothing and a large text is never held twice.
struct text_scratch {
    char *data;
    uint64_t room;  // what a text may take
};

struct printed {
    uint64_t len;       // the value's bytes
    uint64_t text_len;  // its text, without a NUL
    uint64_t depth;     // the most containers open at once
};

// Decodes the value at the start of d[0..n) and writes its text in s;
// false when the general loop must decide instead. Reads no byte at or
// past d + n.
bool decode_printing(const unsigned char *d, uint64_t n, text_scratch s, printed *r);

#if defined(QDL_HAVE_AVX2)
// The same, built for AVX2, with write as the string writer; only where the
// machine has AVX2.
bool decode_printing_avx2(const unsigned char *d, uint64_t n, text_scratch s, printed *r, string_writer write);
#endif

}  // namespace qdl

#endif
