// SPDX-License-Identifier: BSD-2-Clause
// The dictionaries that the sorting writer finds out of order, kept as
// records while the top-level value they are in is open, and that value's
// bytes then laid out in order in one pass.
//
// Moving a dictionary's pairs when it ends would move the same bytes
// again at every unsorted dictionary around it, so that deep nesting costs
// the bytes times the depth. Instead the bytes stay where they were
// written and each reordered dictionary leaves a record when it ends:
// where its 'e' is, where each of its pairs begins, and their order by
// key. Records are numbered in the order their dictionaries end, which is
// the order of their 'e's, so those within any stretch of the value are a
// run of numbers: the ones that ended while it was being written. Each
// pair keeps the first number within it, the first pair's being the first
// within its dictionary.
//
// The layout goes backwards, from the value's last byte to its first,
// because then the next reordered dictionary in a stretch is always the
// last record of its run, and the one before it is the last record before
// that one's own run. It copies every byte once, enters every record once,
// and keeps the dictionaries it is inside on a stack in memory that its
// caller already has, so it allocates nothing and cannot fail.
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

// The i-th pair of a dictionary in written order, and the written index
// of its i-th in key order.
struct reordered_pair {
    uint64_t start;         // where it begins
    uint32_t first_record;  // the first record within it
    uint32_t order;
};

// A record is where its dictionary's 'e' is and its first pair; the 'd'
// is just before that pair, and its pairs run up to the next record's.
struct reordered_dicts {
    grow_array<uint64_t, 8> closes;
    grow_array<uint32_t, 8> first_pairs;
    grow_array<reordered_pair, 32> pairs;  // each dictionary's after the one before

    uint32_t count() const { return static_cast<uint32_t>(closes.count); }

    // Room for one more dictionary of n pairs, so that add() cannot fail.
    bool reserve(uint64_t n) {
        if (closes.count >= no_record - 1 || n > no_record - 1 - pairs.count) return false;
        return closes.reserve(1) && first_pairs.reserve(1) && pairs.reserve(n);
    }

    // Where, after reserve(n), the next dictionary's pairs are; their key
    // order is put there before add() fills in the rest.
    reordered_pair *next_pairs() { return pairs.items + pairs.count; }

    // After reserve(n) and the order of next_pairs() filled: the
    // dictionary whose 'e' is at close and whose n pairs, in written
    // order, begin at the offsets of from. The records within each pair
    // are found from the last pair back, among the last records, each of
    // which is passed with its whole run, so that only the outermost
    // within the dictionary are looked at.
    void add(uint64_t close, const uint64_t *from, uint32_t n) {
        uint32_t first = static_cast<uint32_t>(pairs.count);
        reordered_pair *pair = pairs.items + first;
        uint32_t j = count();
        for (uint32_t p = n; p-- > 0;) {
            while (j > 0 && closes.items[j - 1] > from[p]) j = pairs.items[first_pairs.items[j - 1]].first_record;
            pair[p].start = from[p];
            pair[p].first_record = j;
        }
        pairs.count += n;
        closes.items[closes.count++] = close;
        first_pairs.items[first_pairs.count++] = first;
    }

    // Writes to out the bytes from..to of the stream, whose byte at offset
    // x is src[x - origin], with every recorded dictionary, all of which
    // lie within from..to, in order.
    //
    // frames holds, for each dictionary being laid out, where it was
    // entered from; it needs room for as many as the recorded
    // dictionaries nest. That is never more than the pairs that were open
    // at once while they were written: each dictionary around the
    // innermost had one open, and the innermost, out of order, two.
    void lay_out(const unsigned char *src, uint64_t origin, uint64_t from, uint64_t to, unsigned char *out,
                 uint64_t *frames) {
        const uint64_t *close = closes.items;
        const uint32_t *first_pair = first_pairs.items;
        const reordered_pair *pair = pairs.items;
        auto pair_count = [&](uint32_t x) {
            return (x + 1 < count() ? first_pair[x + 1] : static_cast<uint32_t>(pairs.count)) - first_pair[x];
        };
        out += to - from;
        auto copy = [&](uint64_t a, uint64_t b) {
            out -= b - a;
            copy_bytes(out, src + (a - origin), b - a);
        };
        // The stretch being laid out is low..high, and the records within
        // it those from low_record up to next. It is within a pair of the
        // dictionary in, whose pairs not yet laid out are left, or outside
        // them all.
        uint64_t low = from, high = to;
        uint32_t low_record = 0, next = count(), in = no_record, left = 0;
        size_t depth = 0;
        // The stretch of the pair of in that is being laid out.
        auto pair_in = [&](bool whole) {
            uint32_t i = pair[first_pair[in] + left].order;
            uint32_t p = first_pair[in] + i;
            low = pair[p].start;
            low_record = pair[p].first_record;
            if (!whole) return;
            bool last = i + 1 == pair_count(in);
            high = last ? close[in] : pair[p + 1].start;
            next = last ? in : pair[p + 1].first_record;
        };
        for (;;) {
            if (next > low_record) {
                // The last reordered dictionary in the stretch: what
                // follows it, its 'e', then its pairs.
                uint32_t x = next - 1;
                copy(close[x], high);
                frames[depth++] = uint64_t{in} << 32 | left;
                in = x;
                left = pair_count(x);
            } else {
                copy(low, high);
                if (in == no_record) return;
                if (left == 0) {
                    // Its 'd', and back to the stretch it is in, before it.
                    uint64_t open = pair[first_pair[in]].start - 1;
                    copy(open, open + 1);
                    high = open;
                    next = pair[first_pair[in]].first_record;
                    uint64_t f = frames[--depth];
                    in = static_cast<uint32_t>(f >> 32);
                    left = static_cast<uint32_t>(f);
                    if (in == no_record)
                        low = from, low_record = 0;
                    else
                        pair_in(false);
                    continue;
                }
            }
            --left;
            pair_in(true);
        }
    }

    void clear() {
        closes.clear();
        first_pairs.clear();
        pairs.clear();
    }
};

}  // namespace qdl

#endif
