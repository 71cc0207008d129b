// SPDX-License-Identifier: BSD-2-Clause
#include "json_sorted.hpp"

#include <cstring>

namespace untrepix {

namespace {

// A key's length before its bytes, seven bits a byte, low first, so that
// the usual short key takes one byte more than its own.
constexpr size_t most_length_bytes = 10;

size_t put_length(unsigned char *to, size_t n) {
    size_t k = 0;
    for (; n >= 0x80; n >>= 7) to[k++] = static_cast<unsigned char>(n | 0x80);
    to[k++] = static_cast<unsigned char>(n);
    return k;
}

size_t take_length(const unsigned char *from, size_t *at) {
    size_t n = 0;
    for (unsigned shift = 0;; shift += 7) {
        unsigned char c = from[(*at)++];
        n |= static_cast<size_t>(c & 0x7f) << shift;
        if (c < 0x80) return n;
    }
}

}  // namespace

bool sorted_tokens::str(const unsigned char *bytes, size_t len, bool is_key) {
    if (repeated) return true;
    if (is_key) {
        if (len > SIZE_MAX - most_length_bytes || !key_bytes.reserve(len + most_length_bytes)) return false;
        if (!keys.push({key_line, key_column})) return false;
        key_bytes.len += put_length(key_bytes.data + key_bytes.len, len);
        if (len) std::memcpy(key_bytes.data + key_bytes.len, bytes, len);
        key_bytes.len += len;
    }
    return qdl_write_str(writer, bytes, len) == 0;
}

bool sorted_tokens::digits(const unsigned char *text, size_t len) {
    if (repeated) return true;
    return qdl_write_int_digits(writer, reinterpret_cast<const char *>(text), len) == 0;
}

bool sorted_tokens::open(bool dict) {
    if (repeated) return true;
    if (dict && !dicts.push({keys.count, key_bytes.len})) return false;
    return (dict ? qdl_write_dict(writer) : qdl_write_list(writer)) == 0;
}

bool sorted_tokens::end(bool dict) {
    if (repeated) return true;
    int32_t e = qdl_write_end(writer);
    if (e == QDL_ERR_DUPLICATE) return place_repeat(dicts.count - 1, qdl_writer_fault(writer));
    if (e != 0) return false;
    if (dict) {
        const open_dict &d = dicts.items[--dicts.count];
        keys.count = d.first_key;
        key_bytes.len = d.bytes_at;
    }
    return true;
}

// The innermost open dictionary, which the writer has just refused at its
// pair fault, holds a repeat; but every key of those around it was read
// before it, so a repeat among those read so far comes first, and the
// outermost such dictionary has the first of all.
bool sorted_tokens::place_repeat(size_t dict, uint64_t fault) {
    size_t in = dict;
    for (size_t d = 0; d < dict; ++d) {
        uint64_t f;
        if (!first_repeat_in(dicts.items[d], dicts.items[d + 1].first_key, &f)) return false;
        if (f != QDL_NONE) {
            in = d;
            fault = f;
            break;
        }
    }
    const key &k = keys.items[dicts.items[in].first_key + static_cast<size_t>(fault)];
    repeated = true;
    repeat_line = k.line;
    repeat_column = k.column;
    return true;
}

// Whether the keys of dictionary from, up to key to, repeat one another,
// asked of a writer of their own: *fault the first that does, counted from
// its first key, or QDL_NONE.
bool sorted_tokens::first_repeat_in(const open_dict &from, size_t to, uint64_t *fault) const {
    *fault = QDL_NONE;
    if (to - from.first_key < 2) return true;
    qdl_writer *w = qdl_writer_new(QDL_WRITE_SORT_KEYS);
    int32_t e = w ? qdl_write_dict(w) : QDL_ERR_NOMEM;
    size_t at = from.bytes_at;
    for (size_t i = from.first_key; i < to && e == 0; ++i) {
        size_t len = take_length(key_bytes.data, &at);
        e = qdl_write_str(w, key_bytes.data + at, len);
        at += len;
        if (e == 0) e = qdl_write_int(w, 0);
    }
    if (e == 0) e = qdl_write_end(w);
    if (e == QDL_ERR_DUPLICATE) *fault = qdl_writer_fault(w);
    qdl_writer_free(w);
    return e == 0 || e == QDL_ERR_DUPLICATE;
}

const unsigned char *sorted_tokens::value(size_t *len) const {
    uint64_t n;
    const unsigned char *bytes = qdl_writer_data(writer, &n);
    *len = static_cast<size_t>(n);
    return bytes;
}

void sorted_tokens::clear() {
    qdl_writer_reset(writer);
    keys.count = 0;
    key_bytes.len = 0;
    dicts.count = 0;
    repeated = false;
}

}  // namespace untrepix
