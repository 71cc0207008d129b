// SPDX-License-Identifier: BSD-2-Clause
// The walk built for every machine, and the choice between it and the one
// built for AVX2, which goes with the choice of string writer: the vector
// writers' machines run the AVX2 walk, and QUANDREL_PORTABLE keeps to this
// one as it keeps to the portable writer.
#include "decoding/decode_printing.hpp"

#include "decoding/decode_printing_walk.hpp"
#include "printing/string_writers.hpp"
#include "printing/text_pieces.hpp"

namespace qdl {

bool decode_printing(const unsigned char *d, uint64_t n, text_scratch s, printed *r) {
    const string_writer write = chosen_string_writer();
#if defined(QDL_HAVE_AVX2)
    if (write != write_string_portable) return decode_printing_avx2(d, n, s, r, write);
#endif
    return walk_for<pieces::put_string>(d, n, s, r, write);
}

}  // namespace qdl
