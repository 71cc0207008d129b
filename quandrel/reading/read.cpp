// SPDX-License-Identifier: BSD-2-Clause
// Reading a value's parts straight from its bytes. The decoder checked
// them, but a position comes from the caller and may point anywhere inside
// (into a payload, into a length), so every read here is bounded by the
// value's length and every loop moves on by at least one byte: a wrong
// position gives a meaningless answer or none, never a read outside.
#include <cstring>

#include "rules/words.hpp"
#include "rules/grow_array.hpp"
#include "rules/key_order.hpp"
#include "rules/lengths.hpp"
#include "quandrel.h"
#include "value.hpp"

namespace {

constexpr uint64_t none = QDL_NONE;

// The bytes of a value, with the reads that every call shares.
struct bytes_view {
    const unsigned char *d;
    uint64_t n;

    explicit bytes_view(const qdl_value *v) : d(v ? v->bytes : nullptr), n(v ? v->len : 0) {}

    bool has(uint64_t pos) const { return pos < n; }
    bool at(uint64_t pos, unsigned char c) const { return pos < n && d[pos] == c; }

    // The string whose length begins at pos: its payload's position and
    // size, or false when no whole string begins there.
    bool string_at(uint64_t pos, uint64_t *payload, uint64_t *size) const {
        if (!has(pos) || !qdl::is_digit(d[pos])) return false;
        qdl::length_read l = qdl::read_length<false>(d, n, pos);
        if (l.status != qdl::length_read::ok || n - l.at < l.size) return false;
        *payload = l.at;
        *size = l.size;
        return true;
    }

    // The position of the 'e' that ends the integer at pos, or none.
    uint64_t integer_end(uint64_t pos) const {
        if (!at(pos, 'i')) return none;
        const void *e = std::memchr(d + pos + 1, 'e', n - pos - 1);
        return e ? static_cast<uint64_t>(static_cast<const unsigned char *>(e) - d) : none;
    }

    // Where the sub-value at pos ends (one past its last byte), or none.
    // Containers are passed by a count of the open ones, so nothing is kept
    // per level.
    uint64_t end_of(uint64_t pos) const {
        uint64_t open = 0;
        for (;;) {
            if (!has(pos)) return none;
            unsigned char c = d[pos];
            if (c == 'l' || c == 'd') {
                ++open;
                ++pos;
                continue;
            }
            if (c == 'e') {
                if (open == 0) return none;
                --open;
                ++pos;
            } else if (c == 'i') {
                uint64_t e = integer_end(pos);
                if (e == none) return none;
                pos = e + 1;
            } else {
                uint64_t payload, size;
                if (!string_at(pos, &payload, &size)) return none;
                pos = payload + size;
            }
            if (open == 0) return pos;
        }
    }

    // The sub-value at pos when one begins there inside a container, that
    // is when pos is not its closing 'e'; none otherwise.
    uint64_t item_at(uint64_t pos) const { return has(pos) && d[pos] != 'e' ? pos : none; }
};

}  // namespace

extern "C" int32_t qdl_type(const qdl_value *v, uint64_t pos) {
    bytes_view b(v);
    if (!b.has(pos)) return 0;
    unsigned char c = b.d[pos];
    if (c == 'i') return QDL_INTEGER;
    if (qdl::is_digit(c)) return QDL_STRING;
    if (c == 'l') return QDL_LIST;
    if (c == 'd') return QDL_DICT;
    return 0;
}

extern "C" const char *qdl_int_digits(const qdl_value *v, uint64_t pos, uint64_t *len) {
    bytes_view b(v);
    uint64_t e = b.integer_end(pos);
    if (e == none) {
        *len = 0;
        return nullptr;
    }
    *len = e - pos - 1;
    return reinterpret_cast<const char *>(b.d + pos + 1);
}

extern "C" int32_t qdl_int64(const qdl_value *v, uint64_t pos, int64_t *out) {
    uint64_t len;
    const char *s = qdl_int_digits(v, pos, &len);
    if (!s) return QDL_ERR_TYPE;
    bool negative = len > 0 && s[0] == '-';
    uint64_t i = negative, magnitude = 0;
    if (i == len) return QDL_ERR_TYPE;
    // The most that the sign allows: 2^63 below zero, 2^63 - 1 above.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    bool fits = true;
    for (; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (!qdl::is_digit(c)) return QDL_ERR_TYPE;
        unsigned digit = c - '0';
        if (fits && magnitude > (limit - digit) / 10) fits = false;
        if (fits) magnitude = magnitude * 10 + digit;
    }
    if (!fits) return QDL_ERR_RANGE;
    *out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return 0;
}

extern "C" const unsigned char *qdl_str(const qdl_value *v, uint64_t pos, uint64_t *len) {
    bytes_view b(v);
    uint64_t payload, size;
    if (!b.string_at(pos, &payload, &size)) {
        *len = 0;
        return nullptr;
    }
    *len = size;
    return b.d + payload;
}

extern "C" uint64_t qdl_first(const qdl_value *v, uint64_t pos) {
    bytes_view b(v);
    if (!b.at(pos, 'l') && !b.at(pos, 'd')) return none;
    return b.item_at(pos + 1);
}

extern "C" uint64_t qdl_next(const qdl_value *v, uint64_t pos) {
    bytes_view b(v);
    uint64_t e = b.end_of(pos);
    return e == none ? none : b.item_at(e);
}

extern "C" uint64_t qdl_count(const qdl_value *v, uint64_t pos) {
    bytes_view b(v);
    bool dict = b.at(pos, 'd');
    if (!dict && !b.at(pos, 'l')) return 0;
    uint64_t items = 0;
    for (uint64_t at = b.item_at(pos + 1); at != none; at = b.item_at(at)) {
        at = b.end_of(at);
        if (at == none) return 0;
        ++items;
    }
    return dict ? items / 2 : items;
}

extern "C" uint64_t qdl_list_at(const qdl_value *v, uint64_t pos, uint64_t i) {
    bytes_view b(v);
    if (!b.at(pos, 'l')) return none;
    uint64_t at = b.item_at(pos + 1);
    for (; at != none && i > 0; --i) {
        at = b.end_of(at);
        if (at == none) return none;
        at = b.item_at(at);
    }
    return at;
}

extern "C" uint64_t qdl_dict_get(const qdl_value *v, uint64_t pos, const void *key, uint64_t key_len) {
    bytes_view b(v);
    if (!b.at(pos, 'd')) return none;
    const auto *k = static_cast<const unsigned char *>(key);
    for (uint64_t at = b.item_at(pos + 1); at != none;) {
        uint64_t payload, size;
        if (!b.string_at(at, &payload, &size)) return none;
        uint64_t value = b.item_at(payload + size);
        if (value == none) return none;
        if (size == key_len && (size == 0 || std::memcmp(b.d + payload, k, size) == 0)) return value;
        uint64_t e = b.end_of(value);
        if (e == none) return none;
        at = b.item_at(e);
    }
    return none;
}

extern "C" const unsigned char *qdl_bytes(const qdl_value *v, uint64_t *len) {
    *len = v ? v->len : 0;
    return v ? v->bytes : nullptr;
}

extern "C" uint64_t qdl_span(const qdl_value *v, uint64_t pos) {
    uint64_t e = bytes_view(v).end_of(pos);
    return e == none ? 0 : e - pos;
}

extern "C" qdl_value *qdl_value_sub(const qdl_value *v, uint64_t pos) {
    uint64_t span = qdl_span(v, pos);
    if (span == 0) return nullptr;
    uint64_t off = 0;
    int32_t error = 0;
    // Decoded afresh, so that the copy carries what the printer needs; a
    // position that did not name a sub-value is refused here too.
    qdl_value *sub = qdl_decode2(v->bytes + pos, span, &off, &error);
    if (sub && off != span) {
        qdl_free(sub);
        return nullptr;
    }
    return sub;
}

namespace {

// An open container in qdl_check_canonical, and in a dictionary the key
// before the one to come.
struct open_container {
    bool dict;
    bool want_key;
    qdl::key_order keys;  // at: the previous key's payload
};

}  // namespace

extern "C" int32_t qdl_check_canonical(const qdl_value *v, uint64_t pos, uint64_t *bad) {
    bytes_view b(v);
    if (!b.has(pos)) return QDL_ERR_TYPE;
    qdl::grow_array<open_container, 64> open;
    for (;;) {
        if (!b.has(pos)) return QDL_ERR_TYPE;
        unsigned char c = b.d[pos];
        open_container *top = open.count ? &open.items[open.count - 1] : nullptr;
        if (c == 'l' || c == 'd') {
            if (top && top->dict && top->want_key) return QDL_ERR_TYPE;
            if (!open.push({c == 'd', true, {}})) return QDL_ERR_NOMEM;
            ++pos;
            continue;
        }
        if (c == 'e') {
            if (!top || (top->dict && !top->want_key)) return QDL_ERR_TYPE;
            --open.count;
            ++pos;
        } else if (c == 'i') {
            if (top && top->dict && top->want_key) return QDL_ERR_TYPE;
            uint64_t e = b.integer_end(pos);
            if (e == none) return QDL_ERR_TYPE;
            pos = e + 1;
        } else {
            uint64_t payload, size;
            if (!b.string_at(pos, &payload, &size)) return QDL_ERR_TYPE;
            if (top && top->dict && top->want_key) {
                qdl::key_order::verdict order = top->keys.next(b.d + top->keys.at, b.d + payload, size);
                if (order != qdl::key_order::after) {
                    *bad = pos;
                    return order == qdl::key_order::repeated ? QDL_ERR_DUPLICATE : QDL_ERR_UNSORTED;
                }
                top->keys.take(payload, size);
                top->want_key = false;
                pos = payload + size;
                continue;
            }
            pos = payload + size;
        }
        // A value is complete: the whole sub-value, or one in a container.
        if (open.count == 0) return 0;
        open_container &parent = open.items[open.count - 1];
        if (parent.dict) parent.want_key = true;
    }
}

extern "C" const char *qdl_error_text(int32_t error) {
    switch (error) {
    case 0: return "no error";
    case QDL_ERR_INVALID: return "invalid bencode";
    case QDL_ERR_INCOMPLETE: return "the bytes end before the value does";
    case QDL_ERR_NOMEM: return "out of memory";
    case QDL_ERR_TYPE: return "not of the kind needed";
    case QDL_ERR_RANGE: return "integer outside the 64-bit range";
    case QDL_ERR_STATE: return "not allowed where the writer is";
    case QDL_ERR_UNSORTED: return "key out of order";
    case QDL_ERR_DUPLICATE: return "repeated key";
    default: return "unknown error";
    }
}
