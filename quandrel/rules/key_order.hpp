// SPDX-License-Identifier: BSD-2-Clause
// The order of a dictionary's keys, as BEP 3 sorts them, for every place
// that checks or sorts them: the library's canonical check and writer, and
// untrepix's sorting of keys.
#ifndef QUANDREL_RULES_KEY_ORDER_HPP
#define QUANDREL_RULES_KEY_ORDER_HPP

#include <cstdint>
#include <cstring>

namespace qdl {

// Keys in raw byte order: as memcmp, a prefix before its extensions.
// Negative, zero or positive.
// Most keys are a few bytes, which a loop compares in less time than a
// call of memcmp takes to begin.
inline int compare_keys(const unsigned char *a, uint64_t an, const unsigned char *b, uint64_t bn) {
    uint64_t common = an < bn ? an : bn;
    if (common <= 16) {
        for (uint64_t i = 0; i < common; ++i)
            if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    } else if (int r = std::memcmp(a, b, common)) {
        return r;
    }
    return an < bn ? -1 : an > bn ? 1 : 0;
}

// The previous key of an open dictionary, and whether the next key comes
// after it. Where the key's bytes are is the owner's own reckoning (an
// index into its input, an offset into its stream), which it turns into a
// pointer when it asks.
struct key_order {
    static constexpr uint64_t none = UINT64_MAX;

    enum verdict : uint8_t { after, repeated, before };

    uint64_t at = 0, len = none;  // len none: no key yet

    // How the n bytes at key stand to the previous key, whose bytes are at
    // prev (unread when there is none yet).
    verdict next(const unsigned char *prev, const unsigned char *key, uint64_t n) const {
        if (len == none) return after;
        int order = compare_keys(prev, len, key, n);
        return order < 0 ? after : order == 0 ? repeated : before;
    }

    void take(uint64_t key_at, uint64_t n) {
        at = key_at;
        len = n;
    }
};

}  // namespace qdl

#endif
