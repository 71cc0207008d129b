// SPDX-License-Identifier: BSD-2-Clause
// Decoding for a caller that reads a value through its parts and never
// prints it: the same answers as qdl_decode2, with no text laid out.
#ifndef QUANDREL_DECODE_READING_HPP
#define QUANDREL_DECODE_READING_HPP

#include <cstdint>

#include "quandrel.h"

namespace qdl {

// The decoder's general loop alone, for any bytes: the value (whose text
// qdl_print writes from its bytes when asked), or the error and its
// offset, exactly as qdl_decode2 answers.
qdl_value *decode_reading(const unsigned char *data, uint64_t len, uint64_t *off, int32_t *error);

}  // namespace qdl

#endif
