// SPDX-License-Identifier: BSD-2-Clause
#ifndef QUANDREL_RULES_GROW_ARRAY_HPP
#define QUANDREL_RULES_GROW_ARRAY_HPP

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace qdl {

// The capacity, in items of size bytes, that a buffer of cap items grows to
// so that want of them fit: from at least first, doubled until they do, or
// want itself once doubling would pass what memory can hold; 0 when want
// is past that already. Doubling keeps appends linear in all.
constexpr uint64_t grow_capacity(uint64_t cap, uint64_t want, uint64_t first, uint64_t size = 1) {
    const uint64_t most = SIZE_MAX / size;
    if (want > most) return 0;
    uint64_t ncap = cap < first ? first : cap;
    while (ncap < want) ncap = ncap > most / 2 ? want : ncap * 2;
    return ncap;
}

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

    bool grow() { return grow_to(uint64_t{cap} + 1); }

    // Room for n more, so that as many stores past count cannot fail.
    bool reserve(uint64_t n) { return cap - count >= n || (n <= SIZE_MAX - count && grow_to(count + n)); }

    bool grow_to(uint64_t want) {
        size_t ncap = static_cast<size_t>(grow_capacity(cap, want, N, sizeof(T)));
        if (ncap == 0) return false;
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
