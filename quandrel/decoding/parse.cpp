// SPDX-License-Identifier: BSD-2-Clause
// Decoding for reading: qdl_decode2's answers, without the text.
#include "quandrel.h"
#include "decoding/decode_reading.hpp"

extern "C" qdl_value *qdl_parse(const unsigned char *data, uint64_t len, uint64_t *off, int32_t *error) {
    return qdl::decode_reading(data, len, off, error);
}
