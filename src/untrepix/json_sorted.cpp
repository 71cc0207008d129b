// SPDX-License-Identifier: BSD-2-Clause
#include "json_sorted.hpp"

#include <cstring>

namespace untrepix {

bool sorted_tokens::str(const unsigned char *bytes, size_t len, bool is_key) {
    if (repeated) return true;
    if (is_key) {
        if (!key_bytes.reserve(len)) return false;
        if (!keys.push({key_bytes.len, len, key_line, key_column})) return false;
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
    if (dict && !dicts.push(keys.count)) return false;
    return (dict ? qdl_write_dict(writer) : qdl_write_list(writer)) == 0;
}

bool sorted_tokens::end(bool dict) {
    if (repeated) return true;
    int32_t e = qdl_write_end(writer);
    if (e == QDL_ERR_DUPLICATE) return place_repeat(dicts.count - 1, qdl_writer_fault(writer));
    if (e != 0) return false;
    if (dict) {
        size_t first = dicts.items[--dicts.count];
        if (keys.count > first) key_bytes.len = keys.items[first].bytes_at;
        keys.count = first;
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
        if (!first_repeat_in(dicts.items[d], dicts.items[d + 1], &f)) return false;
        if (f != QDL_NONE) {
            in = d;
            fault = f;
            break;
        }
    }
    const key &k = keys.items[dicts.items[in] + static_cast<size_t>(fault)];
    repeated = true;
    repeat_line = k.line;
    repeat_column = k.column;
    return true;
}

// Whether keys from up to to repeat one another, asked of a writer of
// their own: *fault the first that does, counted from from, or QDL_NONE.
bool sorted_tokens::first_repeat_in(size_t from, size_t to, uint64_t *fault) const {
    *fault = QDL_NONE;
    if (to - from < 2) return true;
    qdl_writer *w = qdl_writer_new(QDL_WRITE_SORT_KEYS);
    int32_t e = w ? qdl_write_dict(w) : QDL_ERR_NOMEM;
    for (size_t i = from; i < to && e == 0; ++i) {
        e = qdl_write_str(w, key_bytes.data + keys.items[i].bytes_at, keys.items[i].len);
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
