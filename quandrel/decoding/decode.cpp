// SPDX-License-Identifier: BSD-2-Clause
// The general loop: one pass over the bytes with an explicit stack of open
// containers, which keeps its place between pieces and gives every answer.
// It records nothing per token: a value that it builds keeps only its
// checked bytes, which the printer reads again, so a large value costs a
// single allocation and no more memory than its bytes. A small value that
// is whole in the bytes at hand is taken by the walk that also writes its
// text (decode_printing), and keeps that text beside its bytes.
#include <cstdlib>
#include <cstring>
#include <new>

#include "quandrel.h"
#include "rules/text_form.hpp"
#include "value.hpp"
#include "rules/allocation.hpp"
#include "rules/grow_array.hpp"
#include "decoding/decode_printing.hpp"
#include "decoding/decode_reading.hpp"
#include "decoding/decode_reading_walk.hpp"
#include "decoding/frame.hpp"
#include "decoding/guard_zone.hpp"
#include "printing/string_writers.hpp"
#include "decoding/integer_end.hpp"
#include "rules/lengths.hpp"
#include "rules/words.hpp"

namespace {

constexpr size_t inline_depth = 64;

using qdl::frame;
using enum qdl::frame;

uint64_t saturating_add(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

enum class outcome { done, incomplete, invalid, no_memory };

// The grammar, once. It checks a value and sums what its text can cost, and
// its state (position, open containers, the sum so far) stays valid after
// an incomplete answer, so a decode can go on when more bytes come.
//
// The loop keeps its position and the text bound in locals and writes them
// back when it returns.
struct decoder {
    const unsigned char *data = nullptr;
    uint64_t len = 0;
    uint64_t at = 0;    // next byte to read; always at a token boundary
    uint64_t need = 0;  // the least length at which an incomplete answer can change
    // Inside a long integer that ran out, where its digits go on: the bytes
    // from at to here are its 'i', sign and a valid run of digits, so a
    // resumed decode reads only the digits that came since. 0 otherwise.
    uint64_t int_digits_to = 0;
    // The most that the tokens and the separators before them can print
    // as, summed from the text form's costs.
    uint64_t text_bound = 0;
    uint64_t deepest = 0;  // the most containers open at once
    qdl::grow_array<frame, inline_depth> stack;

    // How many bytes the walk that writes a small value's text last tried
    // this value on; 0 before it has.
    uint64_t walked_to = 0;

    // The loop over the tokens: a container closes, a string or an integer
    // is read, or a container opens; then the value or key it made is
    // complete. It keeps its position and the text bound in locals, written
    // back when it returns.
    outcome run() {
        const unsigned char *const d = data;
        const uint64_t n = len;
        uint64_t pos = at;
        uint64_t bound = text_bound;
        // The innermost frame is kept in a local and written back when it
        // changes; top_level is never on the stack.
        frame cur = stack.count ? stack.items[stack.count - 1] : top_level;
        // Set only when the first token is an integer that ran out last
        // time, and cleared at the first integer; kept in a local so that
        // the loop never stores to a member.
        uint64_t resume = int_digits_to;
        int_digits_to = 0;
        auto finish = [&](outcome r) {
            at = pos;
            text_bound = bound;
            return r;
        };

        for (;;) {
            if (pos == n) break;
            unsigned char c = d[pos];
            if (c == 'e') {
                if (cur != in_list && cur != dict_key) return finish(outcome::invalid);
                bound += qdl::text_form::close_most;
                --stack.count;
                ++pos;
                cur = stack.count ? stack.items[stack.count - 1] : top_level;
            } else if (qdl::is_digit(c)) {
                qdl::length_read l = qdl::read_length<false>(d, n, pos);
                if (l.status == qdl::length_read::ran_out) break;
                if (l.status == qdl::length_read::invalid) {
                    pos = l.at;
                    return finish(outcome::invalid);
                }
                if (n - l.at < l.size) {
                    // Nothing can change the answer before the announced
                    // payload has come. The closing bytes that open
                    // containers still owe do not count: the byte after
                    // the payload may already be invalid.
                    need = saturating_add(l.at, l.size);
                    return finish(outcome::incomplete);
                }
                bound += qdl::text_form::string_most(l.size);
                pos = l.at + l.size;
            } else if (cur == dict_key) {
                return finish(outcome::invalid);  // a key must be a string
            } else if (c == 'i') {
                uint64_t bad = 0, e = qdl::integer_end(d, n, pos, resume, &bad, &int_digits_to);
                resume = 0;
                if (e == 0) break;
                if (e == 1) {
                    pos = bad;
                    return finish(outcome::invalid);
                }
                bound += qdl::text_form::integer_most(e - pos - 1);
                pos = e + 1;
            } else if (c == 'l' || c == 'd') {
                frame f = c == 'l' ? in_list : dict_key;
                if (!stack.push(f)) return finish(outcome::no_memory);
                if (stack.count > deepest) deepest = stack.count;
                bound += qdl::text_form::open_most;
                ++pos;
                cur = f;
                continue;
            } else {
                return finish(outcome::invalid);
            }
            // A value (or a key) is complete.
            if (cur == top_level) return finish(outcome::done);
            if (cur != in_list) {
                cur = cur == dict_key ? dict_value : dict_key;
                stack.items[stack.count - 1] = cur;
            }
        }
        // The bytes ran out at a token's boundary or inside one.
        need = n + 1;
        return finish(outcome::incomplete);
    }
};

// Builds a value: one block for the header and the bytes, with spare zero
// bytes after them so that the printer may read any payload a word or a
// vector at a time, and after those the text, when there is one; its
// length is then the bound.
qdl_value *build(const unsigned char *data, uint64_t len, uint64_t text_bound, uint64_t depth,
                 const char *text = nullptr) {
    uint64_t text_len = text_bound;
    uint64_t tail = text ? text_len + 1 : 0;
    if (len > SIZE_MAX - sizeof(qdl_value) - qdl::spare_bytes - tail) return nullptr;
    void *block = std::malloc(sizeof(qdl_value) + len + qdl::spare_bytes + tail);
    if (!block) return nullptr;
    auto *v = new (block) qdl_value;
    auto *bytes = static_cast<unsigned char *>(block) + sizeof(qdl_value);
    std::memcpy(bytes, data, len);
    std::memset(bytes + len, 0, qdl::spare_bytes);
    v->bytes = bytes;
    v->len = len;
    v->text_bound = text_bound;
    v->depth = depth;
    v->text = nullptr;
    if (text) {
        char *kept = reinterpret_cast<char *>(bytes + len + qdl::spare_bytes);
        std::memcpy(kept, text, text_len);
        kept[text_len] = '\0';
        v->text = kept;
    }
    return v;
}

// A value of which the general loop has read less than this when more bytes
// come (its tokens, or the digits of a long integer it is inside) is walked
// again from its start: a small value that a read cut in two then gets its
// text in one walk, as the others do. A value the loop has read further
// into is left to it, and a walk again waits for the bytes to double, so
// that the walks cost no more than twice the bytes however many pieces
// they come in.
constexpr uint64_t walked_again_below = 4096;

qdl_value *conclude(decoder &d, outcome r, uint64_t *off, int32_t *error);

// Answers as qdl_decode2 does for d's bytes. A decode that starts afresh,
// or that has read little of its value so far, tries the walk that writes
// a small value's text as it reads it; the general loop, from where it
// stood, answers whatever that walk leaves.
qdl_value *answer(decoder &d, qdl::text_scratch scratch, uint64_t *off, int32_t *error) {
    outcome r;
    uint64_t read_so_far = d.at > d.int_digits_to ? d.at : d.int_digits_to;
    if (read_so_far < walked_again_below && d.len / 2 >= d.walked_to) {
        qdl::printed p;
        d.walked_to = d.len;
        if (qdl::decode_printing(d.data, d.len, scratch, &p)) {
            if (qdl_value *v = build(d.data, p.len, p.text_len, p.depth, scratch.data)) {
                *off = p.len;
                return v;
            }
            r = outcome::no_memory;
        } else {
            r = d.run();
        }
    } else {
        r = d.run();
    }
    return conclude(d, r, off, error);
}

// The general loop's answer for d's bytes, whichever walk came first: the
// value without a text, or the error and its offset.
qdl_value *conclude(decoder &d, outcome r, uint64_t *off, int32_t *error) {
    if (r == outcome::done) {
        if (qdl_value *v = build(d.data, d.at, d.text_bound, d.deepest)) {
            *off = d.at;
            return v;
        }
        r = outcome::no_memory;
    }
    switch (r) {
    case outcome::incomplete:
        *off = d.need;
        *error = QDL_ERR_INCOMPLETE;
        break;
    case outcome::invalid:
        *off = d.at;
        *error = QDL_ERR_INVALID;
        break;
    default:
        *off = 0;
        *error = QDL_ERR_NOMEM;
        break;
    }
    return nullptr;
}

}  // namespace

extern "C" qdl_value *qdl_decode2(const void *data, uint64_t len,
                                  uint64_t *off, int32_t *error) {
    decoder d;
    d.data = static_cast<const unsigned char *>(data);
    d.len = len;
    // A caller that decodes one value at a time gets the text of a small
    // one written beside it; a larger text is left to qdl_print.
    qdl::guarded_block<8192> block;
    return answer(d, {block.data, block.size - qdl::text_spare}, off, error);
}

struct qdl_decoder {
    decoder d;
    // Where the text of a small value is written as it is read: part of
    // the decoder, so that decoding allocates nothing more than before.
    qdl::guarded_block<64 * 1024> text_block;

    void reset() {
        d.at = 0;
        d.need = 0;
        d.int_digits_to = 0;
        d.text_bound = 0;
        d.deepest = 0;
        d.walked_to = 0;
        d.stack.clear();
    }
};

extern "C" qdl_decoder *qdl_decoder_new(void) { return qdl::create<qdl_decoder>(); }

extern "C" void qdl_decoder_free(qdl_decoder *dec) { qdl::destroy(dec); }

extern "C" void qdl_decoder_reset(qdl_decoder *dec) { dec->reset(); }

extern "C" qdl_value *qdl_decode_more(qdl_decoder *dec, const void *data, uint64_t len,
                                      uint64_t *off, int32_t *error) {
    dec->d.data = static_cast<const unsigned char *>(data);
    dec->d.len = len;
    qdl_value *v = answer(dec->d, {dec->text_block.data, dec->text_block.size - qdl::text_spare}, off, error);
    // Only an incomplete value has anything to go on with.
    if (v || *error != QDL_ERR_INCOMPLETE) dec->reset();
    return v;
}

// For a caller that reads values through their parts: a small value whole
// in the bytes is checked by a walk that writes nothing, anything else by
// the general loop, so that no text is laid out that only qdl_print reads.
qdl_value *qdl::decode_reading(const unsigned char *data, uint64_t len, uint64_t *off, int32_t *error) {
#if defined(__GNUC__)
    // A small value's walk jumps over string payloads, and each jump would
    // wait for its cache line in turn: the lines are asked for at once,
    // before the walk needs them, as many as a small value has.
    for (uint64_t at = 0; at < len && at < 2048; at += 64) __builtin_prefetch(data + at);
#endif
    qdl::walked w;
    if (qdl::walk_reading(data, len, &w)) {
        if (qdl_value *v = build(data, w.len, w.text_bound, w.depth)) {
            *off = w.len;
            return v;
        }
        *off = 0;
        *error = QDL_ERR_NOMEM;
        return nullptr;
    }
    decoder d;
    d.data = data;
    d.len = len;
    return conclude(d, d.run(), off, error);
}

extern "C" qdl_value *qdl_parse_more(qdl_decoder *dec, const void *data, uint64_t len,
                                     uint64_t *off, int32_t *error) {
    decoder &d = dec->d;
    d.data = static_cast<const unsigned char *>(data);
    d.len = len;
    qdl_value *v;
    qdl::walked w;
    // A value that the general loop has not begun on is tried whole first,
    // as qdl_parse does; one that it has is left to it, from where it stood.
    if (d.at == 0 && d.stack.count == 0 && d.int_digits_to == 0 && qdl::walk_reading(d.data, len, &w)) {
        v = build(d.data, w.len, w.text_bound, w.depth);
        if (v) {
            *off = w.len;
        } else {
            *off = 0;
            *error = QDL_ERR_NOMEM;
        }
    } else {
        v = conclude(d, d.run(), off, error);
    }
    if (v || *error != QDL_ERR_INCOMPLETE) dec->reset();
    return v;
}

extern "C" uint32_t qdl_version(void) { return QDL_VERSION; }

extern "C" void qdl_free(qdl_value *value) {
    if (!value) return;
    value->~qdl_value();
    std::free(value);
}
