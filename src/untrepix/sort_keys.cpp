// SPDX-License-Identifier: BSD-2-Clause
// The value's tokens are walked in the order of its bytes and written one
// by one, so the writer sorts each dictionary as it ends; the open
// dictionaries' positions are kept only to place a repeated key.
#include "sort_keys.hpp"

#include <algorithm>
#include <cstdlib>

#include "rules/grow_array.hpp"
#include "rules/key_order.hpp"
#include "rules/lengths.hpp"

namespace untrepix {

namespace {

struct key {
    uint64_t pos;
    const unsigned char *bytes;
    uint64_t len;
};

bool key_before(const key &a, const key &b) {
    int r = qdl::compare_keys(a.bytes, a.len, b.bytes, b.len);
    return r != 0 ? r < 0 : a.pos < b.pos;
}

// The first key of the dictionary at dict, in input order, that repeats
// one before it, among its keys before stop (the position of its open
// value, or QDL_NONE for all of them); QDL_NONE when none does.
int32_t find_repeat(const qdl_value *v, uint64_t dict, uint64_t stop, uint64_t *repeated) {
    qdl::grow_array<key, 64> keys;
    for (uint64_t k = qdl_first(v, dict); k != QDL_NONE;) {
        key here = {k, nullptr, 0};
        here.bytes = qdl_str(v, k, &here.len);
        if (!keys.push(here)) return QDL_ERR_NOMEM;
        uint64_t value = qdl_next(v, k);
        if (value == stop) break;
        k = qdl_next(v, value);
    }
    std::sort(keys.items, keys.items + keys.count, key_before);
    // Equal keys now stand together in input order, so every one but the
    // first of its group repeats; the earliest of those is the answer.
    uint64_t first = QDL_NONE;
    for (size_t i = 1; i < keys.count; ++i) {
        const key &a = keys.items[i - 1], &b = keys.items[i];
        if (qdl::compare_keys(a.bytes, a.len, b.bytes, b.len) == 0 && b.pos < first) first = b.pos;
    }
    *repeated = first;
    return 0;
}

// The writer finds a repeat when the dictionary that holds it ends, but
// the dictionaries around it, still open, may hold a repeat read before
// it: the first in input order is the earliest among the innermost
// dictionary's keys and the keys of those around it read so far. Each
// key is looked at once, and each pair of the dictionaries around is
// passed once, without its value that is still open.
int32_t first_repeat(const qdl_value *v, const uint64_t *open, size_t count, uint64_t *repeated) {
    uint64_t first = QDL_NONE;
    for (size_t i = 0; i < count; ++i) {
        if (qdl_type(v, open[i]) != QDL_DICT) continue;
        uint64_t found;
        if (find_repeat(v, open[i], i + 1 < count ? open[i + 1] : QDL_NONE, &found)) return QDL_ERR_NOMEM;
        if (found < first) first = found;
    }
    *repeated = first;
    return QDL_ERR_DUPLICATE;
}

}  // namespace

int32_t write_sorted(qdl_writer *w, const qdl_value *v, uint64_t *repeated) {
    uint64_t size;
    const unsigned char *bytes = qdl_bytes(v, &size);
    qdl::grow_array<uint64_t, 64> open;  // the positions of the open containers
    uint64_t pos = 0;
    for (;;) {
        int32_t e;
        uint64_t len;
        switch (qdl_type(v, pos)) {
        case QDL_INTEGER: {
            const char *digits = qdl_int_digits(v, pos, &len);
            e = qdl_write_int_digits(w, digits, len);
            pos += len + 2;
            break;
        }
        case QDL_STRING: {
            const unsigned char *s = qdl_str(v, pos, &len);
            e = qdl_write_str(w, s, len);
            pos = static_cast<uint64_t>(s - bytes) + len;
            break;
        }
        default:
            e = qdl_type(v, pos) == QDL_LIST ? qdl_write_list(w) : qdl_write_dict(w);
            if (e == 0 && !open.push(pos)) e = QDL_ERR_NOMEM;
            ++pos;
        }
        if (e) return e;
        // A container ends at its 'e', which only follows a whole item.
        for (; open.count > 0 && bytes[pos] == 'e'; ++pos) {
            e = qdl_write_end(w);
            if (e == QDL_ERR_DUPLICATE) return first_repeat(v, open.items, open.count, repeated);
            if (e) return e;
            --open.count;
        }
        if (open.count == 0) return 0;
    }
}

}  // namespace untrepix
