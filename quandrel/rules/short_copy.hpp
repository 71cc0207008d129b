// SPDX-License-Identifier: BSD-2-Clause
#ifndef QUANDREL_RULES_SHORT_COPY_HPP
#define QUANDREL_RULES_SHORT_COPY_HPP

#include <cstdint>
#include <cstring>

namespace qdl {

// Copies n bytes that do not overlap. Most copies of the writer are a few
// bytes (a length, a key, a number, a bracket), too few to be worth a call
// of memcpy; two overlapping fixed-size copies cover any length up to
// twice their size, and compile to plain loads and stores.
[[gnu::always_inline]] inline void copy_bytes(unsigned char *to, const unsigned char *from, uint64_t n) {
    if (n >= 16) {
        std::memcpy(to, from, n);
    } else if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n > 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

}  // namespace qdl

#endif
