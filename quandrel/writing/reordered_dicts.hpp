// SPDX-License-Identifier: BSD-2-Clause
// The dictionaries that the sorting writer finds out of order, kept as
// records while the top-level value they are in is open, and that value's
// bytes then laid out in order in one pass.
//
// Moving a dictionary's pairs when it ends would move the same bytes
// again at every unsorted dictionary around it, so that deep nesting costs
// the bytes times the depth. Instead the bytes stay where they were
// written, and each reordered dictionary keeps where its pairs are, in
// the order of their keys, with the reordered dictionaries inside each
// pair. When the top-level value ends, one walk copies every byte once
// into its place: through a pair's bytes up to the next reordered
// dictionary inside it, then through that dictionary's pairs in key order,
// then on from its 'e'. The records themselves serve as the walk's stack,
// so it allocates nothing and cannot fail.
#ifndef QUANDREL_REORDERED_DICTS_HPP
#define QUANDREL_REORDERED_DICTS_HPP

#include <cstdint>
#include <cstring>

#include "rules/grow_array.hpp"

namespace qdl {

constexpr uint64_t no_dict = UINT64_MAX;

// Reordered dictionaries in the order of their bytes, linked through
// their next; head no_dict when there are none.
struct dict_list {
    uint64_t head = no_dict, tail = no_dict;
    bool empty() const { return head == no_dict; }
};

// By stream offsets: where a pair begins (its key's length) and ends.
struct placed_pair {
    uint64_t start, end;
    dict_list inside;  // the outermost reordered dictionaries within it
};

struct reordered_dict {
    uint64_t start;         // where its first pair, in written order, begins
    uint64_t close;         // where its 'e' is
    uint64_t first, count;  // its pairs, in key order, in reordered_dicts::pairs
    uint64_t next;          // the next one in the list it is in
    // The walk's state while it is inside this dictionary.
    uint64_t at, resume_end, outer;
};

struct reordered_dicts {
    grow_array<reordered_dict, 8> dicts;
    grow_array<placed_pair, 32> pairs;

    // Room for one more dictionary of n pairs, so that add() cannot fail.
    bool reserve(uint64_t n) {
        while (dicts.cap - dicts.count < 1)
            if (!dicts.grow()) return false;
        while (pairs.cap - pairs.count < n)
            if (!pairs.grow()) return false;
        return true;
    }

    void append(dict_list &to, dict_list from) {
        if (from.empty()) return;
        if (to.empty())
            to = from;
        else
            dicts.items[to.tail].next = from.head;
        to.tail = from.tail;
    }

    // A dictionary whose pairs, given in key order, begin at start and
    // whose 'e' is at close; after reserve(count). Its list of one.
    template <typename Pair>
    dict_list add(uint64_t start, uint64_t close, const Pair *sorted, uint64_t count) {
        uint64_t first = pairs.count;
        for (uint64_t i = 0; i < count; ++i) pairs.items[pairs.count++] = {sorted[i].start, sorted[i].end, sorted[i].inside};
        uint64_t index = dicts.count;
        dicts.items[dicts.count++] = {start, close, first, count, no_dict, 0, 0, no_dict};
        return {index, index};
    }

    // Writes to out the bytes from..to of the stream, whose byte at offset
    // x is src[x - origin], with the dictionaries of list, the outermost
    // within from..to, in order.
    void lay_out(const unsigned char *src, uint64_t origin, uint64_t from, uint64_t to, dict_list list,
                 unsigned char *out) {
        reordered_dict *d = dicts.items;
        const placed_pair *p = pairs.items;
        auto copy = [&](uint64_t a, uint64_t b) {
            std::memcpy(out, src + (a - origin), b - a);
            out += b - a;
        };
        uint64_t at = from, end = to, next = list.head, inner = no_dict;
        for (;;) {
            if (next != no_dict) {
                reordered_dict &r = d[next];
                copy(at, r.start);
                r.at = 0;
                r.resume_end = end;
                r.outer = inner;
                inner = next;
                at = p[r.first].start, end = p[r.first].end, next = p[r.first].inside.head;
                continue;
            }
            copy(at, end);
            if (inner == no_dict) return;
            reordered_dict &r = d[inner];
            if (++r.at < r.count) {
                const placed_pair &q = p[r.first + r.at];
                at = q.start, end = q.end, next = q.inside.head;
                continue;
            }
            at = r.close, end = r.resume_end, next = r.next, inner = r.outer;
        }
    }

    void clear() {
        dicts.clear();
        pairs.clear();
    }
};

}  // namespace qdl

#endif
