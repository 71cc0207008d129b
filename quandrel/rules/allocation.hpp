// SPDX-License-Identifier: BSD-2-Clause
// The objects that the C interface hands out, and those that programs keep
// the same way, live in malloc's memory, since a failed allocation must come
// back as null, not as an exception.
#ifndef QUANDREL_RULES_ALLOCATION_HPP
#define QUANDREL_RULES_ALLOCATION_HPP

#include <cstdlib>
#include <new>

namespace qdl {

// A T made in fresh memory, or null when there is none.
template <typename T>
T *create() {
    void *p = std::malloc(sizeof(T));
    return p ? new (p) T : nullptr;
}

// Ends and frees what create made; null is nothing to do.
template <typename T>
void destroy(T *p) {
    if (!p) return;
    p->~T();
    std::free(p);
}

}  // namespace qdl

#endif
