// SPDX-License-Identifier: BSD-2-Clause
// The dictionaries that the sorting writer finds out of order, kept as
// records while the top-level value they are in is open, and that value's
// bytes then laid out in order in one pass.
//
// Moving a dictionary's pairs when it ends would move the same bytes
// again at every unsorted dictionary around it, so that deep nesting costs
// the bytes times the depth. Instead the bytes stay where they were
// written and each reordered dictionary leaves a record when it ends:
// where its 'd' and 'e' are, where each of its pairs begins, and their
// order by key. Records are numbered in the order their dictionaries end,
// so those within any stretch of the value are a run of numbers: the ones
// that ended while it was being written. A record keeps the first number
// within its dictionary, and each pair the first number within it.
//
// The layout goes backwards, from the value's last byte to its first,
// because then the next reordered dictionary in a stretch is always the
// last record of its run, and the one before it is the last record before
// that one's own run. It copies every byte once, enters every record once,
// and keeps its place in the records themselves, so it allocates nothing
// and cannot fail.
//
// Indices are 32 bits, so that the records of a deeply nested value stay
// small; a value with more reordered dictionaries or pairs than that is
// refused for memory, which it would need tens of gigabytes of anyway.
#ifndef QUANDREL_REORDERED_DICTS_HPP
#define QUANDREL_REORDERED_DICTS_HPP

#include <cstdint>
#include <cstring>

#include "rules/grow_array.hpp"
#include "rules/short_copy.hpp"

namespace qdl {

constexpr uint32_t no_record = UINT32_MAX;

// Its 'd' is just before its first pair, and its pairs run up to the next
// record's.
struct reordered_dict {
    uint64_t close;               // where its 'e' is
    uint32_t first_pair;          // in pair_starts and the others
    uint32_t first_inside;        // the first record within it; its own number ends the run
    uint32_t parent = no_record;  // the layout's: the dictionary it is being laid out in
    uint32_t left = 0;            // the layout's: its pairs not yet laid out
};

// Where the pairs of the open dictionaries begin (at their key's length)
// and the first record within each; the sorting writer keeps a stack of
// these, and a reordered dictionary's become part of its record.
struct pair_marks {
    grow_array<uint64_t, 32> starts;
    grow_array<uint32_t, 32> first_records;

    // Room for n more, so that the pushes that follow cannot fail.
    bool reserve(uint64_t n) { return starts.reserve(n) && first_records.reserve(n); }

    void push(uint64_t start, uint32_t first_record) {
        starts.items[starts.count++] = start;
        first_records.items[first_records.count++] = first_record;
    }

    void clear() {
        starts.clear();
        first_records.clear();
    }
};

struct reordered_dicts {
    grow_array<reordered_dict, 8> dicts;
    pair_marks pairs;               // in written order, each dictionary's after the one before
    grow_array<uint32_t, 32> order;  // beside them: the written index of each dictionary's pairs in key order

    uint32_t count() const { return static_cast<uint32_t>(dicts.count); }

    // Room for one more dictionary of n pairs, so that add() cannot fail.
    bool reserve(uint64_t n) {
        if (dicts.count >= no_record - 1 || n > UINT32_MAX - pairs.starts.count) return false;
        return dicts.reserve(1) && pairs.reserve(n) && order.reserve(n);
    }

    // Where, after reserve(n), the key order of the next dictionary is
    // put before add() takes it.
    uint32_t *next_order() { return order.items + order.count; }

    // After reserve(n) and next_order() filled: the dictionary whose 'e'
    // is at close, the first record within it, and its n pairs' marks in
    // written order.
    void add(uint64_t close, uint32_t first_inside, const uint64_t *starts, const uint32_t *first_records,
             uint32_t n) {
        reordered_dict r;
        r.close = close;
        r.first_pair = static_cast<uint32_t>(pairs.starts.count);
        r.first_inside = first_inside;
        dicts.items[dicts.count++] = r;
        for (uint32_t i = 0; i < n; ++i) pairs.push(starts[i], first_records[i]);
        order.count += n;
    }

    // Writes to out the bytes from..to of the stream, whose byte at offset
    // x is src[x - origin], with every recorded dictionary, all of which
    // lie within from..to, in order.
    void lay_out(const unsigned char *src, uint64_t origin, uint64_t from, uint64_t to, unsigned char *out) {
        reordered_dict *d = dicts.items;
        const uint64_t *starts = pairs.starts.items;
        const uint32_t *first_records = pairs.first_records.items;
        auto pair_count = [&](uint32_t x) {
            return (x + 1 < count() ? d[x + 1].first_pair : static_cast<uint32_t>(pairs.starts.count)) - d[x].first_pair;
        };
        out += to - from;
        auto copy = [&](uint64_t a, uint64_t b) {
            out -= b - a;
            copy_bytes(out, src + (a - origin), b - a);
        };
        // The stretch being laid out is low..high, and the records within
        // it those from low_record up to next.
        uint64_t low = from, high = to;
        uint32_t low_record = 0, next = count(), in = no_record;
        // The stretch of the pair of d[in] that is being laid out.
        auto pair_in = [&](bool whole) {
            const reordered_dict &r = d[in];
            uint32_t i = order.items[r.first_pair + r.left];
            uint32_t p = r.first_pair + i;
            low = starts[p];
            low_record = first_records[p];
            if (!whole) return;
            bool last = i + 1 == pair_count(in);
            high = last ? r.close : starts[p + 1];
            next = last ? in : first_records[p + 1];
        };
        for (;;) {
            if (next > low_record) {
                // The last reordered dictionary in the stretch: what
                // follows it, its 'e', then its pairs.
                uint32_t x = next - 1;
                reordered_dict &r = d[x];
                copy(r.close, high);
                r.parent = in;
                r.left = pair_count(x);
                in = x;
            } else {
                copy(low, high);
                if (in == no_record) return;
                reordered_dict &r = d[in];
                if (r.left == 0) {
                    // Its 'd', and back to the stretch it is in, before it.
                    uint64_t open = starts[r.first_pair] - 1;
                    copy(open, open + 1);
                    high = open;
                    next = r.first_inside;
                    in = r.parent;
                    if (in == no_record)
                        low = from, low_record = 0;
                    else
                        pair_in(false);
                    continue;
                }
            }
            --d[in].left;
            pair_in(true);
        }
    }

    void clear() {
        dicts.clear();
        pairs.clear();
        order.clear();
    }
};

}  // namespace qdl

#endif
