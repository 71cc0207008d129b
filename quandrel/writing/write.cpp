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
#include "rules/short_copy.hpp"
#include "quandrel.h"
#include "writing/reordered_dicts.hpp"

namespace {

// An open container: a dictionary's pairs so far, with the one whose value
// is to come, or a_list.
struct open_container {
    static constexpr uint64_t a_list = UINT64_MAX;
    uint64_t pairs;
    bool dict() const { return pairs != a_list; }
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
// origin past the bytes it forgets. Offsets kept in the stacks never fall
// below origin, since only complete values are dropped.
//
// Beside the stack of open containers, checking keeps each open
// dictionary's previous key; sorting keeps where the pairs of the open
// dictionaries begin, and the records of the dictionaries reordered in the
// value being written.
struct qdl_writer {
    uint32_t flags = 0;
    unsigned char *buf = nullptr;
    uint64_t len = 0, cap = 0;
    uint64_t origin = 0;
    uint64_t complete = 0;  // the bytes of the buffer that make whole values
    uint64_t fault = QDL_NONE;  // the pair that the last refusal of a key was for
    bool want_key = false;  // whether the innermost open container, a dictionary, awaits a key
    uint64_t value_start = 0;  // of the top-level value being written
    qdl::grow_array<open_container, 32> open;
    qdl::grow_array<qdl::key_order, 32> previous_keys;  // checking
    qdl::grow_array<uint64_t, 32> pair_starts;          // sorting: at each key's length
    qdl::reordered_dicts reordered;                     // sorting

    ~qdl_writer() { std::free(buf); }

    bool checking() const { return flags & QDL_WRITE_CHECK_ORDER; }
    bool sorting() const { return flags & QDL_WRITE_SORT_KEYS; }

    const unsigned char *at(uint64_t offset) const { return buf + (offset - origin); }
    uint64_t end() const { return origin + len; }

    // The key of a pair that begins at start, which this writer wrote, so
    // its length is read as trusted: the key's own bytes follow the length
    // and hold any word that the read takes past it.
    struct key_bytes {
        const unsigned char *bytes;
        uint64_t n;
    };
    key_bytes key_at(uint64_t start) const {
        qdl::length_read l = qdl::read_length<true>(buf, len, start - origin);
        return {buf + l.at, l.size};
    }
    static int compare(const key_bytes &x, const key_bytes &y) { return qdl::compare_keys(x.bytes, x.n, y.bytes, y.n); }
    qdl::grow_array<key_bytes, 16> ending_keys;  // sorting: the keys of the dictionary being ended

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
        qdl::copy_bytes(buf + len, static_cast<const unsigned char *>(bytes), n);
        len += n;
    }

    open_container *top() { return open.count ? &open.items[open.count - 1] : nullptr; }

    bool key_due() {
        open_container *t = top();
        return t && t->dict() && want_key;
    }

    // Whether an item other than a key may come now.
    bool value_allowed() { return !key_due(); }

    // A value (not a key) has been appended.
    void value_done() {
        open_container *t = top();
        if (!t)
            complete = len;
        else if (t->dict())
            want_key = true;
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
    static uint64_t insertion_order(const key_bytes *key, uint64_t n, uint64_t in_order, qdl::reordered_pair *order);
    static uint64_t sorted_order(const key_bytes *key, uint64_t n, qdl::reordered_pair *order);
};

int32_t qdl_writer::write_string(const unsigned char *bytes, uint64_t n) {
    static const unsigned char nothing[1] = {0};
    if (!bytes) {
        if (n != 0) return QDL_ERR_INVALID;
        bytes = nothing;
    }
    // The length's digits and its ':', which go straight into the buffer.
    constexpr uint64_t most_head = 21;
    if (n > UINT64_MAX - most_head) return QDL_ERR_NOMEM;
    open_container *t = top();
    bool is_key = t && t->dict() && want_key;
    if (is_key && checking()) {
        qdl::key_order &keys = previous_keys.items[previous_keys.count - 1];
        qdl::key_order::verdict order = keys.next(at(keys.at), bytes, n);
        if (order != qdl::key_order::after) {
            fault = t->pairs;
            return order == qdl::key_order::repeated ? QDL_ERR_DUPLICATE : QDL_ERR_UNSORTED;
        }
    }
    if (!reserve(most_head + n)) return QDL_ERR_NOMEM;
    if (is_key && sorting() && !pair_starts.reserve(1)) return QDL_ERR_NOMEM;
    uint64_t start = end();
    size_t k = qdl::put_length(buf + len, n);
    len += k;
    append(bytes, n);
    if (is_key) {
        if (checking()) previous_keys.items[previous_keys.count - 1].take(start + k, n);
        if (sorting()) pair_starts.items[pair_starts.count++] = start;
        ++t->pairs;
        want_key = false;
    } else {
        value_done();
    }
    return 0;
}

int32_t qdl_writer::write_digits(const char *digits, uint64_t n) {
    if (!value_allowed()) return QDL_ERR_STATE;
    if (!digits || !integer_text(digits, n)) return QDL_ERR_INVALID;
    if (n > UINT64_MAX - 2 || !reserve(n + 2)) return QDL_ERR_NOMEM;
    unsigned char *to = buf + len;
    to[0] = 'i';
    qdl::copy_bytes(to + 1, reinterpret_cast<const unsigned char *>(digits), n);
    to[n + 1] = 'e';
    len += n + 2;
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
    if (!open.reserve(1)) return QDL_ERR_NOMEM;
    if (dict && checking() && !previous_keys.push({})) return QDL_ERR_NOMEM;
    if (open.count == 0) value_start = end();
    open.items[open.count++] = {dict ? 0 : open_container::a_list};
    want_key = dict;
    unsigned char c = dict ? 'd' : 'l';
    append(&c, 1);
    return 0;
}

int32_t qdl_writer::end_container() {
    open_container *t = top();
    if (!t || (t->dict() && !want_key)) return QDL_ERR_STATE;
    if (!reserve(1)) return QDL_ERR_NOMEM;
    if (sorting()) return end_sorted(*t);
    if (t->dict() && checking()) --previous_keys.count;
    unsigned char c = 'e';
    append(&c, 1);
    --open.count;
    value_done();
    return 0;
}

// The written indices of the n keys in key order, into order, and the
// first pair that repeats an earlier key, or QDL_NONE. The first
// in_order keys are known to be in order.
//
// Insertion puts each key, in the order written, in its place among those
// written before it, which are in order and repeat nothing; so the first
// key that meets an equal one there is the first repeat.
inline uint64_t qdl_writer::insertion_order(const key_bytes *key, uint64_t n, uint64_t in_order,
                                            qdl::reordered_pair *order) {
    for (uint32_t i = 0; i < in_order; ++i) order[i].order = i;
    for (uint32_t i = static_cast<uint32_t>(in_order); i < n; ++i) {
        uint32_t j = i;
        int r = 1;
        for (; j > 0 && (r = compare(key[order[j - 1].order], key[i])) > 0; --j) order[j].order = order[j - 1].order;
        if (j > 0 && r == 0) return i;
        order[j].order = i;
    }
    return QDL_NONE;
}

// The same for any n, by the standard sort; equal keys stay in the order
// written, so each pair after the first of its key repeats one written
// before it.
uint64_t qdl_writer::sorted_order(const key_bytes *key, uint64_t n, qdl::reordered_pair *order) {
    auto before = [key](const qdl::reordered_pair &a, const qdl::reordered_pair &b) {
        int r = compare(key[a.order], key[b.order]);
        return r != 0 ? r < 0 : a.order < b.order;
    };
    for (uint32_t i = 0; i < n; ++i) order[i].order = i;
    std::sort(order, order + n, before);
    uint64_t repeat = QDL_NONE;
    for (uint64_t k = 1; k < n; ++k)
        if (order[k].order < repeat && compare(key[order[k - 1].order], key[order[k].order]) == 0)
            repeat = order[k].order;
    return repeat;
}

// Ends a container while sorting. A dictionary's pairs already in order,
// the usual case, cost one comparison each and no memory; one out of
// order is sorted by where its pairs begin, which then go into its
// record, and its bytes stay where they are until the top-level value
// ends, when every byte of that value is put in its place at once.
int32_t qdl_writer::end_sorted(open_container &t) {
    uint64_t n = t.dict() ? t.pairs : 0;
    const uint64_t *starts = pair_starts.items + (pair_starts.count - n);
    if (!ending_keys.reserve(n)) return QDL_ERR_NOMEM;
    key_bytes *key = ending_keys.items;
    for (uint64_t i = 0; i < n; ++i) key[i] = key_at(starts[i]);
    // Most dictionaries are in order, and a comparison that finds one
    // that is not is where sorting it starts.
    uint64_t in_order = 1;
    while (in_order < n && compare(key[in_order - 1], key[in_order]) < 0) ++in_order;
    bool sorted = in_order >= n;
    if (!sorted) {
        if (!reordered.reserve(n)) return QDL_ERR_NOMEM;
        qdl::reordered_pair *order = reordered.next_pairs();
        uint64_t repeat = n <= 8 ? insertion_order(key, n, in_order, order) : sorted_order(key, n, order);
        if (repeat != QDL_NONE) {
            fault = repeat;
            return QDL_ERR_DUPLICATE;
        }
    }
    bool outermost = open.count == 1;
    // The value's bytes in order, laid out here, then copied back or made
    // the buffer.
    unsigned char *laid_out = nullptr;
    uint64_t size = end() + 1 - value_start;
    if (outermost && (!sorted || reordered.count() > 0) &&
        !(laid_out = static_cast<unsigned char *>(std::malloc(size))))
        return QDL_ERR_NOMEM;

    if (!sorted) reordered.add(end(), starts, static_cast<uint32_t>(n));
    pair_starts.count -= n;
    unsigned char c = 'e';
    append(&c, 1);
    --open.count;
    if (laid_out) {
        // The pairs' stack is empty now, and was once at least as deep
        // as the reordered dictionaries nest.
        reordered.lay_out(buf, origin, value_start, end(), laid_out, pair_starts.items);
        if (value_start == origin) {
            // Nothing before the value, the usual case for a writer that
            // is dropped or reset after each: its laid-out bytes are the
            // buffer now.
            std::free(buf);
            buf = laid_out;
            cap = size;
        } else {
            std::memcpy(buf + (value_start - origin), laid_out, size);
            std::free(laid_out);
        }
    }
    if (outermost) {
        reordered.clear();
        ending_keys.clear();
    }
    value_done();
    return 0;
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
    w->want_key = false;
    w->open.clear();
    w->previous_keys.clear();
    w->pair_starts.clear();
    w->reordered.clear();
    w->ending_keys.clear();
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
