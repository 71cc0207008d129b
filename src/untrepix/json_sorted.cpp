// SPDX-License-Identifier: BSD-2-Clause
#include "json_sorted.hpp"

#include "rules/grow_array.hpp"
#include "rules/short_copy.hpp"

namespace untrepix {

namespace {

// A key's entry: its line, its column and its length, each seven bits a
// byte, low first, so that a key early in its line takes a few bytes more
// than its own; then its bytes.
constexpr size_t most_number_bytes = 10;  // of a 64-bit number
constexpr size_t most_head_bytes = 3 * most_number_bytes;

size_t put_number(unsigned char *to, uint64_t n) {
    size_t k = 0;
    for (; n >= 0x80; n >>= 7) to[k++] = static_cast<unsigned char>(n | 0x80);
    to[k++] = static_cast<unsigned char>(n);
    return k;
}

uint64_t take_number(const unsigned char *from, size_t *at) {
    uint64_t n = 0;
    for (unsigned shift = 0;; shift += 7) {
        unsigned char c = from[(*at)++];
        n |= static_cast<uint64_t>(c & 0x7f) << shift;
        if (c < 0x80) return n;
    }
}

struct key_entry {
    uint64_t line, column;
    const unsigned char *bytes;
    size_t len;
    size_t next;  // where the entry after it begins
};

key_entry entry_at(const unsigned char *keys, size_t at) {
    key_entry k;
    k.line = take_number(keys, &at);
    k.column = take_number(keys, &at);
    k.len = static_cast<size_t>(take_number(keys, &at));
    k.bytes = keys + at;
    k.next = at + k.len;
    return k;
}

}  // namespace

bool sorted_tokens::str(const unsigned char *bytes, size_t len, bool is_key) {
    if (repeated) return true;
    if (is_key) {
        if (len > SIZE_MAX - most_head_bytes || !keys.reserve(len + most_head_bytes)) return false;
        unsigned char *to = keys.data + keys.len;
        size_t k = put_number(to, key_line);
        k += put_number(to + k, key_column);
        k += put_number(to + k, len);
        qdl::copy_bytes(to + k, bytes, len);
        keys.len += k + len;
    }
    return qdl_write_str(writer, bytes, len) == 0;
}

bool sorted_tokens::digits(const unsigned char *text, size_t len) {
    if (repeated) return true;
    return qdl_write_int_digits(writer, reinterpret_cast<const char *>(text), len) == 0;
}

bool sorted_tokens::open(bool dict) {
    if (repeated) return true;
    if (dict) {
        if (!keys.reserve(most_number_bytes)) return false;
        size_t mark = keys.len;
        keys.len += put_number(keys.data + mark, mark - innermost);
        innermost = mark;
        ++open_dicts;
    }
    return (dict ? qdl_write_dict(writer) : qdl_write_list(writer)) == 0;
}

bool sorted_tokens::end(bool dict) {
    if (repeated) return true;
    int32_t e = qdl_write_end(writer);
    if (e == QDL_ERR_DUPLICATE) return place_repeat(qdl_writer_fault(writer));
    if (e != 0) return false;
    if (dict) {
        size_t at = innermost;
        keys.len = innermost;
        innermost -= static_cast<size_t>(take_number(keys.data, &at));
        --open_dicts;
    }
    return true;
}

// The innermost open dictionary, which the writer has just refused at its
// pair fault, holds a repeat; but every key of those around it was read
// before it, so a repeat among those read so far comes first, and the
// outermost such dictionary has the first of all.
bool sorted_tokens::place_repeat(uint64_t fault) {
    // Where each open dictionary's mark is, the outermost first; its keys
    // read so far run from the end of its mark to the next one's.
    qdl::grow_array<size_t, 16> marks;
    if (!marks.reserve(open_dicts)) return false;
    for (size_t d = open_dicts, mark = innermost; d-- > 0;) {
        marks.items[d] = mark;
        size_t at = mark;
        mark -= static_cast<size_t>(take_number(keys.data, &at));
    }
    auto first_key = [&](size_t d) {
        size_t at = marks.items[d];
        take_number(keys.data, &at);
        return at;
    };
    size_t in = open_dicts - 1;
    for (size_t d = 0; d + 1 < open_dicts; ++d) {
        uint64_t f;
        if (!first_repeat_in(first_key(d), marks.items[d + 1], &f)) return false;
        if (f != QDL_NONE) {
            in = d;
            fault = f;
            break;
        }
    }
    size_t at = first_key(in);
    for (; fault > 0; --fault) at = entry_at(keys.data, at).next;
    key_entry k = entry_at(keys.data, at);
    repeated = true;
    repeat_line = k.line;
    repeat_column = k.column;
    return true;
}

// Whether the keys whose entries lie from from up to to repeat one
// another, asked of a writer of their own: *fault the first that does,
// counted from the first, or QDL_NONE.
bool sorted_tokens::first_repeat_in(size_t from, size_t to, uint64_t *fault) const {
    *fault = QDL_NONE;
    if (from == to || entry_at(keys.data, from).next == to) return true;  // fewer than two keys
    qdl_writer *w = qdl_writer_new(QDL_WRITE_SORT_KEYS);
    int32_t e = w ? qdl_write_dict(w) : QDL_ERR_NOMEM;
    for (size_t at = from; at < to && e == 0;) {
        key_entry k = entry_at(keys.data, at);
        e = qdl_write_str(w, k.bytes, k.len);
        at = k.next;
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
    keys.len = 0;
    open_dicts = innermost = 0;
    repeated = false;
}

}  // namespace untrepix
