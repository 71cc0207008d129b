// SPDX-License-Identifier: BSD-2-Clause
#ifndef QUANDREL_BITS_GROW_ARRAY_HPP
#define QUANDREL_BITS_GROW_ARRAY_HPP

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace qdl {

// A growable array that starts in storage owned by the caller and moves to
// the heap when that is full. All memory failures surface as false.
template <typename T, size_t N>
struct grow_array {
    T local[N];
    T *items = local;
    size_t count = 0;
    size_t cap = N;

    grow_array() = default;
    grow_array(const grow_array &) = delete;
    grow_array &operator=(const grow_array &) = delete;
    ~grow_array() {
        if (on_heap()) std::free(items);
    }

    bool on_heap() const { return items != local; }

    bool push(T v) {
        if (count == cap && !grow()) return false;
        items[count++] = v;
        return true;
    }

    bool grow() {
        if (cap > SIZE_MAX / 2 / sizeof(T)) return false;
        size_t ncap = cap * 2;
        T *p;
        if (on_heap()) {
            p = static_cast<T *>(std::realloc(items, ncap * sizeof(T)));
        } else {
            p = static_cast<T *>(std::malloc(ncap * sizeof(T)));
            if (p) std::memcpy(p, local, count * sizeof(T));
        }
        if (!p) return false;
        items = p;
        cap = ncap;
        return true;
    }

    // Empties the array and gives back its heap storage.
    void clear() {
        if (on_heap()) std::free(items);
        items = local;
        count = 0;
        cap = N;
    }
};

}  // namespace qdl

#endif
