// SPDX-License-Identifier: BSD-2-Clause
// A decoded value written again through the writer's calls one token at a
// time, never by qdl_write_value, walking its bytes in order: what the
// tests, the fuzz target and the benchmark of the writer share.
#ifndef TESTS_WRITE_TOKENS_HPP
#define TESTS_WRITE_TOKENS_HPP

#include <cstdint>

#include "quandrel.h"

// The first error of a write call, or 0.
inline int32_t write_tokens(qdl_writer *w, const qdl_value *v) {
    uint64_t n, len, pos = 0, open = 0;
    const unsigned char *b = qdl_bytes(v, &n);
    for (;;) {
        int32_t e;
        int kind = qdl_type(v, pos);
        if (kind == QDL_INTEGER) {
            const char *d = qdl_int_digits(v, pos, &len);
            e = qdl_write_int_digits(w, d, len);
            pos += len + 2;
        } else if (kind == QDL_STRING) {
            const unsigned char *s = qdl_str(v, pos, &len);
            e = qdl_write_str(w, s, len);
            pos = static_cast<uint64_t>(s - b) + len;
        } else {
            e = kind == QDL_LIST ? qdl_write_list(w) : qdl_write_dict(w);
            ++open;
            ++pos;
        }
        if (e) return e;
        // A container ends at its 'e', which only follows a whole item.
        for (; open > 0 && b[pos] == 'e'; --open, ++pos)
            if ((e = qdl_write_end(w))) return e;
        if (open == 0) return 0;
    }
}

#endif
