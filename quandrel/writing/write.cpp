// SPDX-License-Identifier: BSD-2-Clause
// The writer: one buffer that values are appended to, a stack of the open
// containers, and, when keys are sorted, the pairs of the open
// dictionaries and the dictionaries found out of order, which are put in
// order when the top-level value ends. Each call checks everything and
// reserves all the memory it needs before it changes anything, so that a
// refused call leaves the writer as it was.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "rules/allocation.hpp"
#include "rules/grow_array.hpp"
#include "rules/key_order.hpp"
#include "rules/lengths.hpp"
#include "quandrel.h"
#include "writing/reordered_dicts.hpp"

namespace {

struct open_container {
    bool dict;
    bool want_key;
    uint64_t start;         // where its 'l' or 'd' is
    uint64_t first_pair;    // into pairs, when sorting
    uint64_t written;       // a dictionary's pairs so far, with the one whose value is to come
    qdl::key_order keys;    // at: the previous key, as a stream offset
    qdl::dict_list inside;  // a list's: the reordered dictionaries within it so far
};

// A pair of a dictionary being sorted, by stream offsets: where it begins
// (its key's length), where the key's bytes are, and, once the dictionary
// ends, where the pair ends; and the reordered dictionaries within it.
struct pair {
    uint64_t start, key, key_len, end;
    qdl::dict_list inside;
};

bool integer_text(const char *s, uint64_t n) {
    if (n == 0) return false;
    uint64_t i = s[0] == '-';
    if (i == n) return false;
    if (s[i] == '0' && (i == 1 || n > 1)) return false;  // "-0", or a leading zero
    for (; i < n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// The length of the one valid value that begins at pos of the n bytes at
// d, or 0 when none does there (or *no_memory, when the open containers
// cannot be kept). A position that the reading calls gave always begins
// one, but any other may point into a length, a payload or a value's
// middle, so the bytes are checked as the decoder checks them, reading no
// further than the value's end or the first fault.
uint64_t checked_span(const unsigned char *d, uint64_t n, uint64_t pos, bool *no_memory) {
    qdl::grow_array<bool, 64> in_dict;  // for each open container, whether it is a dictionary
    bool want_key = false;
    for (uint64_t q = pos;;) {
        if (q >= n) return 0;
        unsigned char c = d[q];
        bool dict = in_dict.count > 0 && in_dict.items[in_dict.count - 1];
        if (c == 'e') {
            if (in_dict.count == 0 || (dict && !want_key)) return 0;
            --in_dict.count;
            ++q;
        } else if (dict && want_key) {
            qdl::length_read l;
            if (!qdl::is_digit(c) || (l = qdl::read_length<false>(d, n, q)).status != qdl::length_read::ok ||
                n - l.at < l.size)
                return 0;
            q = l.at + l.size;
            want_key = false;
            continue;
        } else if (c == 'l' || c == 'd') {
            if (!in_dict.push(c == 'd')) {
                *no_memory = true;
                return 0;
            }
            want_key = c == 'd';
            ++q;
            continue;
        } else if (c == 'i') {
            uint64_t e = q + 1;
            if (e < n && d[e] == '-') ++e;
            while (e < n && qdl::is_digit(d[e])) ++e;
            if (e == n || d[e] != 'e' || !integer_text(reinterpret_cast<const char *>(d + q + 1), e - q - 1))
                return 0;
            q = e + 1;
        } else if (qdl::is_digit(c)) {
            qdl::length_read l = qdl::read_length<false>(d, n, q);
            if (l.status != qdl::length_read::ok || n - l.at < l.size) return 0;
            q = l.at + l.size;
        } else {
            return 0;
        }
        // A value is complete: the outermost, or one that a dictionary's
        // next key follows.
        if (in_dict.count == 0) return q - pos;
        want_key = in_dict.items[in_dict.count - 1];
    }
}

}  // namespace

// Stream offsets count every byte written since the writer began (or was
// reset); the buffer holds those from origin on, as qdl_writer_drop moves
// origin past the bytes it forgets. Offsets kept in the stack never fall
// below origin, since only complete values are dropped.
struct qdl_writer {
    uint32_t flags = 0;
    unsigned char *buf = nullptr;
    uint64_t len = 0, cap = 0;
    uint64_t origin = 0;
    uint64_t complete = 0;  // the bytes of the buffer that make whole values
    uint64_t fault = QDL_NONE;  // the pair that the last refusal of a key was for
    qdl::grow_array<open_container, 32> open;
    qdl::grow_array<pair, 32> pairs;
    qdl::reordered_dicts reordered;

    ~qdl_writer() { std::free(buf); }

    const unsigned char *at(uint64_t offset) const { return buf + (offset - origin); }
    uint64_t end() const { return origin + len; }

    bool reserve(uint64_t n) {
        if (cap - len >= n) return true;
        if (n > SIZE_MAX - len) return false;
        uint64_t ncap = qdl::grow_capacity(cap, len + n, 256);
        void *p = std::realloc(buf, ncap);
        if (!p) return false;
        buf = static_cast<unsigned char *>(p);
        cap = ncap;
        return true;
    }

    void append(const void *bytes, uint64_t n) {
        if (n) std::memcpy(buf + len, bytes, n);
        len += n;
    }

    open_container *top() { return open.count ? &open.items[open.count - 1] : nullptr; }

    // Whether an item other than a key may come now.
    bool value_allowed() {
        open_container *t = top();
        return !t || !t->dict || !t->want_key;
    }

    // A value (not a key) has been appended.
    void value_done() {
        open_container *t = top();
        if (!t)
            complete = len;
        else if (t->dict)
            t->want_key = true;
    }

    // The answer of a write call, after which fault tells only what a
    // refusal of a key set it to.
    int32_t answer(int32_t error) {
        if (error != QDL_ERR_UNSORTED && error != QDL_ERR_DUPLICATE) fault = QDL_NONE;
        return error;
    }

    int32_t write_string(const unsigned char *bytes, uint64_t n);
    int32_t write_digits(const char *digits, uint64_t n);
    int32_t write_raw(const unsigned char *bytes, uint64_t n);
    int32_t open_container_of(bool dict);
    int32_t end_container();
    int32_t end_sorted(open_container &t);
    void restore_order(const open_container &dict);
};

int32_t qdl_writer::write_string(const unsigned char *bytes, uint64_t n) {
    static const unsigned char nothing[1] = {0};
    if (!bytes) {
        if (n != 0) return QDL_ERR_INVALID;
        bytes = nothing;
    }
    unsigned char head[21];
    size_t k = qdl::put_length(head, n);
    if (n > UINT64_MAX - k) return QDL_ERR_NOMEM;
    open_container *t = top();
    bool is_key = t && t->dict && t->want_key;
    if (is_key && (flags & QDL_WRITE_CHECK_ORDER)) {
        qdl::key_order::verdict order = t->keys.next(at(t->keys.at), bytes, n);
        if (order != qdl::key_order::after) {
            fault = t->written;
            return order == qdl::key_order::repeated ? QDL_ERR_DUPLICATE : QDL_ERR_UNSORTED;
        }
    }
    if (!reserve(k + n)) return QDL_ERR_NOMEM;
    uint64_t start = end();
    if (is_key && (flags & QDL_WRITE_SORT_KEYS) && !pairs.push({start, start + k, n, 0, {}}))
        return QDL_ERR_NOMEM;
    append(head, k);
    append(bytes, n);
    if (is_key) {
        t->keys.take(start + k, n);
        ++t->written;
        t->want_key = false;
    } else {
        value_done();
    }
    return 0;
}

int32_t qdl_writer::write_digits(const char *digits, uint64_t n) {
    if (!value_allowed()) return QDL_ERR_STATE;
    if (!digits || !integer_text(digits, n)) return QDL_ERR_INVALID;
    if (n > UINT64_MAX - 2 || !reserve(n + 2)) return QDL_ERR_NOMEM;
    append("i", 1);
    append(digits, n);
    append("e", 1);
    value_done();
    return 0;
}

int32_t qdl_writer::write_raw(const unsigned char *bytes, uint64_t n) {
    if (!value_allowed()) return QDL_ERR_STATE;
    if (!reserve(n)) return QDL_ERR_NOMEM;
    append(bytes, n);
    value_done();
    return 0;
}

int32_t qdl_writer::open_container_of(bool dict) {
    if (!value_allowed()) return QDL_ERR_STATE;
    if (!reserve(1)) return QDL_ERR_NOMEM;
    if (!open.push({dict, true, end(), pairs.count, 0, {}, {}})) return QDL_ERR_NOMEM;
    unsigned char c = dict ? 'd' : 'l';
    append(&c, 1);
    return 0;
}

int32_t qdl_writer::end_container() {
    open_container *t = top();
    if (!t || (t->dict && !t->want_key)) return QDL_ERR_STATE;
    if (!reserve(1)) return QDL_ERR_NOMEM;
    if (flags & QDL_WRITE_SORT_KEYS) return end_sorted(*t);
    unsigned char c = 'e';
    append(&c, 1);
    --open.count;
    value_done();
    return 0;
}

// Ends a container while sorting. A dictionary's pairs already in order,
// the usual case, cost one comparison each and no memory; one out of
// order is sorted by its pair records, and its bytes stay where they are
// until the top-level value ends, when every byte of that value is put in
// its place at once.
int32_t qdl_writer::end_sorted(open_container &t) {
    pair *first = pairs.items + (t.dict ? t.first_pair : pairs.count), *last = pairs.items + pairs.count;
    for (pair *p = first; p != last; ++p) p->end = p + 1 != last ? p[1].start : end();
    bool sorted = true;
    for (pair *p = first; sorted && last - p > 1; ++p)
        sorted = qdl::compare_keys(at(p[0].key), p[0].key_len, at(p[1].key), p[1].key_len) < 0;
    if (!sorted) {
        // Equal keys stay in the order written, so each pair after the
        // first of its key repeats one written before it; the starts tell
        // the written order back if it is refused.
        std::sort(first, last, [this](const pair &a, const pair &b) {
            int r = qdl::compare_keys(at(a.key), a.key_len, at(b.key), b.key_len);
            return r != 0 ? r < 0 : a.start < b.start;
        });
        uint64_t repeat = UINT64_MAX;  // the start of the first pair written that repeats a key
        for (pair *p = first + 1; p != last; ++p)
            if (p->start < repeat && qdl::compare_keys(at(p[-1].key), p[-1].key_len, at(p->key), p->key_len) == 0)
                repeat = p->start;
        if (repeat != UINT64_MAX) {
            fault = 0;
            for (pair *p = first; p != last; ++p) fault += p->start < repeat;
            restore_order(t);
            return QDL_ERR_DUPLICATE;
        }
    }
    bool reorders = !sorted || (!t.dict && !t.inside.empty());
    for (pair *p = first; p != last && !reorders; ++p) reorders = !p->inside.empty();
    bool outermost = open.count == 1;
    // The value's bytes in order, laid out here and copied back.
    unsigned char *laid_out = nullptr;
    uint64_t size = end() + 1 - t.start;
    if (outermost && reorders && !(laid_out = static_cast<unsigned char *>(std::malloc(size)))) {
        if (!sorted) restore_order(t);
        return QDL_ERR_NOMEM;
    }
    if (!sorted && !reordered.reserve(static_cast<uint64_t>(last - first))) {
        std::free(laid_out);
        restore_order(t);
        return QDL_ERR_NOMEM;
    }

    qdl::dict_list inside;
    if (!t.dict) {
        inside = t.inside;
    } else if (sorted) {
        for (pair *p = first; p != last; ++p) reordered.append(inside, p->inside);
    } else {
        uint64_t start = first->start;
        for (pair *p = first + 1; p != last; ++p) start = std::min(start, p->start);
        inside = reordered.add(start, end(), first, static_cast<uint64_t>(last - first));
    }
    uint64_t from = t.start;
    pairs.count = static_cast<size_t>(first - pairs.items);
    unsigned char c = 'e';
    append(&c, 1);
    --open.count;
    if (open_container *parent = top())
        reordered.append(parent->dict ? pairs.items[pairs.count - 1].inside : parent->inside, inside);
    if (laid_out) {
        reordered.lay_out(buf, origin, from, end(), inside, laid_out);
        std::memcpy(buf + (from - origin), laid_out, size);
        std::free(laid_out);
    }
    if (outermost) reordered.clear();
    value_done();
    return 0;
}

// The pairs of a dictionary that stays open, back in written order.
void qdl_writer::restore_order(const open_container &dict) {
    std::sort(pairs.items + dict.first_pair, pairs.items + pairs.count,
              [](const pair &a, const pair &b) { return a.start < b.start; });
}

extern "C" qdl_writer *qdl_writer_new(uint32_t flags) {
    if (flags != 0 && flags != QDL_WRITE_CHECK_ORDER && flags != QDL_WRITE_SORT_KEYS) return nullptr;
    auto *w = qdl::create<qdl_writer>();
    if (w) w->flags = flags;
    return w;
}

extern "C" void qdl_writer_free(qdl_writer *w) { qdl::destroy(w); }

extern "C" void qdl_writer_reset(qdl_writer *w) {
    w->len = w->origin = w->complete = 0;
    w->fault = QDL_NONE;
    w->open.clear();
    w->pairs.clear();
    w->reordered.clear();
}

extern "C" int32_t qdl_write_int(qdl_writer *w, int64_t n) {
    unsigned char text[22];
    size_t k = 0;
    text[k++] = 'i';
    uint64_t magnitude = static_cast<uint64_t>(n);
    if (n < 0) {
        text[k++] = '-';
        magnitude = 0 - magnitude;
    }
    k += qdl::put_decimal(text + k, magnitude);
    text[k++] = 'e';
    return w->answer(w->write_raw(text, k));
}

extern "C" int32_t qdl_write_int_digits(qdl_writer *w, const char *digits, uint64_t len) {
    return w->answer(w->write_digits(digits, len));
}

extern "C" int32_t qdl_write_str(qdl_writer *w, const void *bytes, uint64_t len) {
    return w->answer(w->write_string(static_cast<const unsigned char *>(bytes), len));
}

extern "C" int32_t qdl_write_list(qdl_writer *w) { return w->answer(w->open_container_of(false)); }

extern "C" int32_t qdl_write_dict(qdl_writer *w) { return w->answer(w->open_container_of(true)); }

extern "C" int32_t qdl_write_end(qdl_writer *w) { return w->answer(w->end_container()); }

extern "C" int32_t qdl_write_value(qdl_writer *w, const qdl_value *v, uint64_t pos) {
    uint64_t n;
    const unsigned char *d = qdl_bytes(v, &n);
    bool no_memory = false;
    uint64_t span = checked_span(d, n, pos, &no_memory);
    if (span == 0) return w->answer(no_memory ? QDL_ERR_NOMEM : QDL_ERR_TYPE);
    if (qdl::is_digit(d[pos])) {
        const unsigned char *s = qdl_str(v, pos, &n);
        return w->answer(w->write_string(s, n));
    }
    return w->answer(w->write_raw(d + pos, span));
}

extern "C" uint64_t qdl_writer_fault(const qdl_writer *w) { return w->fault; }

extern "C" const unsigned char *qdl_writer_data(const qdl_writer *w, uint64_t *len) {
    *len = w->complete;
    static const unsigned char empty[1] = {0};
    return w->buf ? w->buf : empty;
}

extern "C" void qdl_writer_drop(qdl_writer *w, uint64_t n) {
    if (n > w->complete) n = w->complete;
    if (n == 0) return;
    std::memmove(w->buf, w->buf + n, w->len - n);
    w->len -= n;
    w->complete -= n;
    w->origin += n;
}
