// SPDX-License-Identifier: BSD-2-Clause
// The reader in two parts: a machine over the structure and the numbers,
// here, whose states are the places between tokens (the table above its
// enum), and a reader of strings of its own (json_string), which the
// machine hands each string to and which keeps its own place between
// pieces. Each token goes, as it is read, into the value's bencoding or,
// when sorting, to the sorting writer.
#include "json_reader.hpp"

#include <cstring>

#include "json_output.hpp"
#include "json_refusals.hpp"
#include "json_runs.hpp"
#include "json_sorted.hpp"
#include "json_string.hpp"
#include "rules/allocation.hpp"
#include "rules/grow_array.hpp"
#include "rules/words.hpp"

namespace untrepix {

namespace {

// The places where a piece of the input can end outside a string, and the
// bytes that move on from each:
//
//   state           on                   goes to
//   between         '[' '{'              value_or_close, key_or_close (opened)
//   value           '"'                  in_string
//   value_or_close  '-' '0' 1-9          minus, zero, digits
//                   ']' (value_or_close) after, or between when the value is whole
//   key             '"'                  in_string, for a key
//   key_or_close    '}' (key_or_close)   after, or between
//   colon           ':'                  value
//   after           ','                  value in an array, key in an object
//                   ']' '}'              after, or between
//   in_string       the closing '"'      colon after a key; else after, or between
//   minus           1-9                  digits
//   zero, digits    0-9 (digits only)    digits
//                   any other byte       after, or between; the byte is read again
//
// Whitespace may stand before the byte in the states from between to after.
enum state : uint8_t { between, value, value_or_close, key, key_or_close, colon, after, in_string, minus, zero, digits };

inline bool is_space(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

}  // namespace

struct json_reader {
    // The bencoding of the current value; when sorting, only of the token
    // being read (a string or a number), which goes to the writer as soon
    // as it is whole.
    out_buffer out;
    qdl::grow_array<unsigned char, 64> stack;  // '[' or '{' for each open container

    state st = between;
    bool is_key = false;  // of the current string
    json_string::state str;

    uint64_t offset = 0;      // of the first byte of the piece being read
    uint64_t line = 1;
    uint64_t line_start = 0;  // offset of the first byte of this line

    why reason = why::cut_short;
    uint64_t refused_line = 0, refused_column = 0;

    sorted_tokens sorted;  // its writer is set when sorting

    void refuse(why w, uint64_t at) {
        reason = w;
        refused_line = line;
        refused_column = at - line_start + 1;
    }
};

json_reader *json_reader_new(bool sort_keys) {
    json_reader *r = qdl::create<json_reader>();
    if (r && sort_keys && !(r->sorted.writer = qdl_writer_new(QDL_WRITE_SORT_KEYS))) {
        qdl::destroy(r);
        return nullptr;
    }
    return r;
}

void json_reader_free(json_reader *r) { qdl::destroy(r); }

refusal json_reader_refusal(const json_reader *r) {
    return {why_text[static_cast<size_t>(r->reason)], r->refused_line, r->refused_column};
}

namespace {

// A top-level value is whole: its bencoding goes to the sink, and the
// reader starts again empty; when sorting, a repeated key that it held is
// refused now.
outcome hand_over(json_reader *r, cursor &out, value_sink sink, void *context) {
    int written;
    if (!r->sorted.writer) {
        written = sink(context, out.at(0), out.offset());
        out.o = out.at(0);
    } else if (r->sorted.repeated) {
        r->reason = why::repeated_key;
        r->refused_line = r->sorted.repeat_line;
        r->refused_column = r->sorted.repeat_column;
        return outcome::invalid;
    } else {
        size_t n;
        const unsigned char *bytes = r->sorted.value(&n);
        written = sink(context, bytes, n);
        r->sorted.clear();
    }
    return written == 0 ? outcome::ok : outcome::sink_failed;
}

// One call of json_reader_feed: the piece and the place in it, the state,
// and the write cursor into the reader's output, kept here and written
// back when the call ends. Sorting or not is chosen once for the call, so
// that the way without it tests nothing for it.
template <bool sorting>
struct feed {
    json_reader *r;
    const unsigned char *p, *b, *end;
    cursor out;
    state st;
    value_sink sink;
    void *context;

    uint64_t offset_of(const unsigned char *q) const { return r->offset + static_cast<uint64_t>(q - p); }

    outcome refuse(why w, uint64_t at) {
        r->refuse(w, at);
        return outcome::invalid;
    }
    outcome refuse_here(why w) { return refuse(w, offset_of(b)); }

    outcome run();
    [[gnu::always_inline]] inline outcome at_colon(unsigned char c);
    [[gnu::always_inline]] inline outcome at_minus(unsigned char c);
    [[gnu::always_inline]] inline outcome space();
    [[gnu::always_inline]] inline outcome at_value(unsigned char c);
    [[gnu::always_inline]] inline outcome at_key(unsigned char c);
    [[gnu::always_inline]] inline outcome after_value(unsigned char c);
    [[gnu::always_inline]] inline outcome open_container(unsigned char c);
    [[gnu::always_inline]] inline outcome close_container();
    [[gnu::always_inline]] inline outcome value_done();
    outcome number_digits();
    [[gnu::always_inline]] inline outcome number_end(unsigned char c);
    [[gnu::always_inline]] inline outcome string_begins();
    outcome string_content();
    [[gnu::always_inline]] inline outcome string_step(json_string::step s);
    [[gnu::always_inline]] inline outcome string_ends(size_t len);
};

template <bool sorting>
outcome feed<sorting>::run() {
    while (b < end) {
        unsigned char c = *b;
        outcome result;
        switch (st) {
        case between:
        case value:
        case value_or_close: result = is_space(c) ? space() : at_value(c); break;
        case key:
        case key_or_close: result = is_space(c) ? space() : at_key(c); break;
        case colon: result = is_space(c) ? space() : at_colon(c); break;
        case after: result = is_space(c) ? space() : after_value(c); break;
        case in_string: result = string_content(); break;
        case minus: result = at_minus(c); break;
        case digits: result = number_digits(); break;
        case zero: result = number_end(c); break;
        }
        if (result != outcome::ok) return result;
    }
    return outcome::ok;
}

template <bool sorting>
outcome feed<sorting>::space() {
    if (*b++ == '\n') {
        ++r->line;
        r->line_start = offset_of(b);
    }
    return outcome::ok;
}

template <bool sorting>
outcome feed<sorting>::at_colon(unsigned char c) {
    if (c != ':') return refuse_here(why::expected_colon);
    st = value;
    ++b;
    if (b < end && *b == ' ') ++b;  // trepix's separator, at once
    return outcome::ok;
}

template <bool sorting>
outcome feed<sorting>::at_minus(unsigned char c) {
    if (c == '0') return refuse_here(why::minus_zero);
    if (!qdl::is_digit(c)) return refuse_here(why::expected_digit);
    if (!out.ensure(1)) return outcome::no_memory;
    *out.o++ = c;
    st = digits;
    ++b;
    return outcome::ok;
}

// Where a value may begin: a container opens, a string or a number begins,
// or, after '[', the array closes.
template <bool sorting>
outcome feed<sorting>::at_value(unsigned char c) {
    if (c == ']' && st == value_or_close) return close_container();
    r->is_key = false;
    if (c == '"') return string_begins();
    if (c == '[' || c == '{') return open_container(c);
    if (c == '-' || qdl::is_digit(c)) {
        if (!out.ensure(2)) return outcome::no_memory;
        *out.o++ = 'i';
        *out.o++ = c;
        st = c == '-' ? minus : c == '0' ? zero : digits;
        ++b;
        return outcome::ok;
    }
    return refuse_here(c == 't' || c == 'f' || c == 'n' ? why::no_bencode_form : why::expected_value);
}

template <bool sorting>
outcome feed<sorting>::at_key(unsigned char c) {
    if (c == '"') {
        r->is_key = true;
        if constexpr (sorting) {
            r->sorted.key_line = r->line;
            r->sorted.key_column = offset_of(b) - r->line_start + 1;
        }
        return string_begins();
    }
    if (c == '}' && st == key_or_close) return close_container();
    return refuse_here(st == key ? why::expected_key : why::expected_key_or_brace);
}

template <bool sorting>
outcome feed<sorting>::after_value(unsigned char c) {
    bool in_array = r->stack.items[r->stack.count - 1] == '[';
    if (c == ',') {
        st = in_array ? value : key;
        ++b;
        if (b < end && *b == ' ') ++b;  // trepix's separator, at once
        return outcome::ok;
    }
    if (c == (in_array ? ']' : '}')) return close_container();
    return refuse_here(in_array ? why::expected_comma_or_bracket : why::expected_comma_or_brace);
}

template <bool sorting>
outcome feed<sorting>::open_container(unsigned char c) {
    if (!r->stack.push(c)) return outcome::no_memory;
    if constexpr (sorting) {
        if (!r->sorted.open(c == '{')) return outcome::no_memory;
    } else {
        if (!out.ensure(1)) return outcome::no_memory;
        *out.o++ = c == '[' ? 'l' : 'd';
    }
    st = c == '[' ? value_or_close : key_or_close;
    ++b;
    return outcome::ok;
}

template <bool sorting>
outcome feed<sorting>::close_container() {
    ++b;
    bool dict = r->stack.items[--r->stack.count] == '{';
    if constexpr (sorting) {
        if (!r->sorted.end(dict)) return outcome::no_memory;
    } else {
        if (!out.ensure(1)) return outcome::no_memory;
        *out.o++ = 'e';
    }
    return value_done();
}

// A value is complete: inside a container the next comes after it; at the
// top level it is handed over.
template <bool sorting>
outcome feed<sorting>::value_done() {
    if (r->stack.count > 0) {
        st = after;
        return outcome::ok;
    }
    st = between;
    return hand_over(r, out, sink, context);
}

// A number's digits after its first, eight at a time while they last.
template <bool sorting>
outcome feed<sorting>::number_digits() {
    if (!out.ensure(static_cast<size_t>(end - b) + 8)) return outcome::no_memory;
    const unsigned char *const run = b, *const stop = end;
    const unsigned char *q = run;  // a local, so that the loop keeps it in a register
    for (; stop - q >= 8; q += 8) {
        if (uint64_t m = qdl::non_digits(qdl::load_le64(q))) {
            q += qdl::first_marked(m);
            break;
        }
    }
    while (q < stop && qdl::is_digit(*q)) ++q;
    std::memcpy(out.o, run, static_cast<size_t>(q - run));
    out.o += q - run;
    b = q;
    return b == end ? outcome::ok : number_end(*b);
}

// The byte after a number: the number ended at the byte before it, which
// is read again in the state after the number. When sorting, the number's
// 'i' and digits are all the output holds.
template <bool sorting>
outcome feed<sorting>::number_end(unsigned char c) {
    if (qdl::is_digit(c)) return refuse_here(why::leading_zero);
    if (c == '.' || c == 'e' || c == 'E') return refuse_here(why::fraction);
    if constexpr (sorting) {
        if (!r->sorted.digits(out.at(1), out.offset() - 1)) return outcome::no_memory;
        out.o = out.at(0);
    } else {
        if (!out.ensure(1)) return outcome::no_memory;
        *out.o++ = 'e';
    }
    return value_done();
}

template <bool sorting>
outcome feed<sorting>::string_begins() {
    json_string::step s = json_string::begin(r->str, b, end, out);
    if (s.kind == json_string::step::more) {
        st = in_string;
        return outcome::ok;
    }
    return string_step(s);
}

template <bool sorting>
outcome feed<sorting>::string_content() {
    return string_step(json_string::resume(r->str, b, end, out, offset_of(b)));
}

template <bool sorting>
outcome feed<sorting>::string_step(json_string::step s) {
    switch (s.kind) {
    case json_string::step::done: return string_ends(s.len);
    case json_string::step::more: return outcome::ok;
    case json_string::step::refused: return refuse(r->str.reason, r->str.refused_at);
    case json_string::step::no_memory: break;
    }
    return outcome::no_memory;
}

// After a string's closing quote, with its len bytes just before the
// cursor.
template <bool sorting>
outcome feed<sorting>::string_ends(size_t len) {
    if constexpr (sorting) {
        if (!r->sorted.str(out.o - len, len, r->is_key)) return outcome::no_memory;
        out.o = out.at(0);
    }
    if (r->is_key) {
        st = colon;
        return outcome::ok;
    }
    return value_done();
}

template <bool sorting>
outcome feed_with(json_reader *r, const unsigned char *data, size_t n, value_sink sink, void *context) {
    feed<sorting> f{r, data, data, data + n, cursor(r->out), r->st, sink, context};
    outcome result = f.run();
    r->st = f.st;
    f.out.store();
    if (result == outcome::ok) r->offset += n;
    return result;
}

}  // namespace

outcome json_reader_feed(json_reader *r, const unsigned char *data, size_t n, value_sink sink, void *context) {
    return r->sorted.writer ? feed_with<true>(r, data, n, sink, context) : feed_with<false>(r, data, n, sink, context);
}

outcome json_reader_finish(json_reader *r, value_sink sink, void *context) {
    if (r->st == between) return outcome::ok;
    if ((r->st == zero || r->st == digits) && r->stack.count == 0) {
        cursor out(r->out);
        if (r->sorted.writer) {
            if (!r->sorted.digits(out.at(1), out.offset() - 1)) return outcome::no_memory;
            out.o = out.at(0);
        } else {
            if (!out.ensure(1)) return outcome::no_memory;
            *out.o++ = 'e';
        }
        r->st = between;
        outcome result = hand_over(r, out, sink, context);
        out.store();
        return result;
    }
    r->refuse(why::cut_short, r->offset);
    return outcome::invalid;
}

}  // namespace untrepix
