// SPDX-License-Identifier: BSD-2-Clause
// The reader in two parts: an outer machine over the structure and the
// numbers, whose states are the places between tokens (the table above its
// enum), and a string reader, which takes a string's content a whole
// character at a time. A piece of the input may end anywhere: a character
// that it cuts (a UTF-8 sequence or an escape, at most the 12 bytes of a
// surrogate pair written as two \u escapes) is kept and read again, whole,
// with the next piece, so that no state lives inside a character.
#include "json_reader.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

#include "rules/grow_array.hpp"
#include "rules/text_form.hpp"
#include "rules/utf8.hpp"
#include "rules/words.hpp"
#include "json_runs.hpp"

namespace untrepix {

namespace {

// Why an input is refused, with its message in the table below.
enum class why : uint8_t {
    no_bencode_form,
    fraction,
    minus_zero,
    leading_zero,
    expected_digit,
    expected_value,
    expected_comma_or_bracket,
    expected_comma_or_brace,
    expected_colon,
    expected_key_or_brace,
    expected_key,
    invalid_escape,
    invalid_u_escape,
    lone_surrogate,
    odd_hex,
    not_hex,
    control,
    invalid_utf8,
    cut_short,
};

constexpr const char *why_text[] = {
    "true, false and null have no bencode form",
    "a number with a fraction or an exponent has no bencode form",
    "a number that begins -0 has no bencode form",
    "leading zero in a number",
    "expected a digit",
    "expected a value",
    "expected ',' or ']'",
    "expected ',' or '}'",
    "expected ':'",
    "expected a string key or '}'",
    "expected a string key",
    "invalid escape",
    "invalid \\u escape",
    "lone surrogate",
    "odd number of hex digits after 0x",
    "not a hex digit after 0x",
    "control character in a string",
    "invalid UTF-8",
    "unexpected end of input",
};
static_assert(sizeof why_text / sizeof *why_text == static_cast<size_t>(why::cut_short) + 1);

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

// A string's form, which its first two characters decide: hex after "0x".
enum form : uint8_t { undecided, text, hex };

// The character that a one-letter escape stands for, by its letter; 0 for
// 'u' and for anything that is not an escape.
struct short_escapes {
    char of[256];
    constexpr short_escapes() : of() {
        const char from[] = "\"\\/bfnrt", to[] = "\"\\/\b\f\n\r\t";
        for (size_t i = 0; from[i]; ++i) of[static_cast<unsigned char>(from[i])] = to[i];
    }
};
constexpr short_escapes short_escape;

inline bool is_space(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// The longest character a piece can cut: "\ud83d\ude00".
constexpr unsigned longest_char = 12;

}  // namespace

struct json_reader {
    unsigned char *out = nullptr;  // the bencoding of the current value
    size_t len = 0, cap = 0;
    unsigned char *stack = nullptr;  // '[' or '{' for each open container
    size_t depth = 0, stack_cap = 0;

    state st = between;
    // The current string: where its bytes begin in out, whether it is a
    // key, its form once its first characters decide it, and in hex the
    // high nibble waiting for its low one (or -1).
    size_t str_start = 0;
    bool is_key = false;
    form str_form = undecided;
    int nibble = -1;
    // A character that the end of a piece cut: its bytes so far, and the
    // offset of the first in the input.
    unsigned char kept[longest_char];
    unsigned kept_len = 0;
    uint64_t kept_at = 0;

    uint64_t offset = 0;      // of the first byte of the piece being read
    uint64_t line = 1;
    uint64_t line_start = 0;  // offset of the first byte of this line

    why reason = why::cut_short;
    uint64_t where = 0;  // offset of the byte refused

    // When asked, each key of the current value: where its bencoding
    // begins in out, and the line and column of its opening quote.
    struct key_place {
        uint64_t at, line, column;
    };
    bool keep_key_places = false;
    qdl::grow_array<key_place, 16> keys;

    bool reserve(size_t n) {
        if (cap - len >= n) return true;
        size_t want = len + n;
        if (want < len) return false;
        size_t ncap = cap < 4096 ? 4096 : cap;
        while (ncap < want) {
            if (ncap > SIZE_MAX / 2) {
                ncap = want;
                break;
            }
            ncap *= 2;
        }
        void *p = std::realloc(out, ncap);
        if (!p) return false;
        out = static_cast<unsigned char *>(p);
        cap = ncap;
        return true;
    }

    bool push(unsigned char c) {
        if (depth == stack_cap) {
            size_t ncap = stack_cap ? stack_cap * 2 : 64;
            void *p = std::realloc(stack, ncap);
            if (!p) return false;
            stack = static_cast<unsigned char *>(p);
            stack_cap = ncap;
        }
        stack[depth++] = c;
        return true;
    }

    bool note_key(uint64_t at, uint64_t column) { return keys.push({at, line, column}); }
};

json_reader *json_reader_new() {
    void *p = std::malloc(sizeof(json_reader));
    return p ? new (p) json_reader : nullptr;
}

void json_reader_free(json_reader *r) {
    if (!r) return;
    std::free(r->out);
    std::free(r->stack);
    r->~json_reader();
    std::free(r);
}

refusal json_reader_refusal(const json_reader *r) {
    return {why_text[static_cast<size_t>(r->reason)], r->line, r->where - r->line_start + 1};
}

void json_reader_keep_key_places(json_reader *r, bool keep) { r->keep_key_places = keep; }

bool json_reader_key_place(const json_reader *r, uint64_t at, uint64_t *line, uint64_t *column) {
    // The keys were noted in the order of their bencoding.
    size_t lo = 0, hi = r->keys.count;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (r->keys.items[mid].at < at)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == r->keys.count || r->keys.items[lo].at != at) return false;
    *line = r->keys.items[lo].line;
    *column = r->keys.items[lo].column;
    return true;
}

namespace {

// What reading one character of a string found: a whole character of len
// bytes (written out), one that the bytes cut, the closing quote, or a
// refusal at byte bad of it.
struct char_read {
    enum kind_t : uint8_t { whole, cut, closing, refused, no_memory } kind;
    unsigned len = 0;
    why reason = why::cut_short;
    unsigned bad = 0;
};

constexpr char_read whole_of(unsigned len) { return {char_read::whole, len}; }
constexpr char_read cut_char() { return {char_read::cut}; }
constexpr char_read refused_at(why w, unsigned bad) { return {char_read::refused, 0, w, bad}; }

// One call of json_reader_feed: the piece and the place in it, the state,
// and the write cursor into the reader's output, kept here and written
// back when the call ends, since a store through the cursor could alias
// the reader, which would otherwise be read again after every byte.
struct feed {
    json_reader *r;
    const unsigned char *p, *b, *end;
    unsigned char *o, *oend;
    state st;
    value_sink sink;
    void *context;

    uint64_t offset_of(const unsigned char *q) const { return r->offset + static_cast<uint64_t>(q - p); }

    outcome refuse(why w, uint64_t at) {
        r->reason = w;
        r->where = at;
        return outcome::invalid;
    }
    outcome refuse_here(why w) { return refuse(w, offset_of(b)); }

    bool ensure(size_t k) {
        if (static_cast<size_t>(oend - o) >= k) return true;
        r->len = static_cast<size_t>(o - r->out);
        if (!r->reserve(k)) return false;
        o = r->out + r->len;
        oend = r->out + r->cap;
        return true;
    }

    outcome run();
    [[gnu::always_inline]] inline outcome space();
    [[gnu::always_inline]] inline outcome at_value(unsigned char c);
    [[gnu::always_inline]] inline outcome at_key(unsigned char c);
    [[gnu::always_inline]] inline outcome after_value(unsigned char c);
    [[gnu::always_inline]] inline outcome close_container();
    [[gnu::always_inline]] inline outcome value_done();
    outcome number_digits();
    [[gnu::always_inline]] inline outcome number_end(unsigned char c);

    [[gnu::always_inline]] inline outcome string_begins();
    outcome string_content();
    [[gnu::always_inline]] inline outcome string_ends();
    outcome read_kept();
    char_read read_char(const unsigned char *s, size_t n);
    char_read read_escape(const unsigned char *s, size_t n);
    char_read read_u_digits(const unsigned char *s, size_t n, unsigned from, bool low, uint32_t *value);
    char_read put(unsigned char c, unsigned len);
    char_read put_code_point(uint32_t cp, unsigned len);
    bool close_string();
};

outcome feed::run() {
    while (b < end) {
        unsigned char c = *b;
        outcome result;
        switch (st) {
        case between:
        case value:
        case value_or_close: result = is_space(c) ? space() : at_value(c); break;
        case key:
        case key_or_close: result = is_space(c) ? space() : at_key(c); break;
        case colon:
            if (is_space(c)) {
                result = space();
            } else if (c != ':') {
                result = refuse_here(why::expected_colon);
            } else {
                st = value;
                ++b;
                if (b < end && *b == ' ') ++b;  // trepix's separator, at once
                result = outcome::ok;
            }
            break;
        case after: result = is_space(c) ? space() : after_value(c); break;
        case in_string: result = string_content(); break;
        case minus:
            if (c == '0') {
                result = refuse_here(why::minus_zero);
            } else if (!qdl::is_digit(c)) {
                result = refuse_here(why::expected_digit);
            } else if (!ensure(1)) {
                result = outcome::no_memory;
            } else {
                *o++ = c;
                st = digits;
                ++b;
                result = outcome::ok;
            }
            break;
        case digits: result = number_digits(); break;
        case zero: result = number_end(c); break;
        }
        if (result != outcome::ok) return result;
    }
    return outcome::ok;
}

outcome feed::space() {
    if (*b++ == '\n') {
        ++r->line;
        r->line_start = offset_of(b);
    }
    return outcome::ok;
}

// Where a value may begin: a container opens, a string or a number begins,
// or, after '[', the array closes.
outcome feed::at_value(unsigned char c) {
    if (c == ']' && st == value_or_close) return close_container();
    r->is_key = false;
    if (c == '"') return string_begins();
    if (c == '[' || c == '{') {
        if (!ensure(1) || !r->push(c)) return outcome::no_memory;
        *o++ = c == '[' ? 'l' : 'd';
        st = c == '[' ? value_or_close : key_or_close;
        ++b;
        return outcome::ok;
    }
    if (c == '-' || qdl::is_digit(c)) {
        if (!ensure(2)) return outcome::no_memory;
        *o++ = 'i';
        *o++ = c;
        st = c == '-' ? minus : c == '0' ? zero : digits;
        ++b;
        return outcome::ok;
    }
    return refuse_here(c == 't' || c == 'f' || c == 'n' ? why::no_bencode_form : why::expected_value);
}

outcome feed::at_key(unsigned char c) {
    if (c == '"') {
        r->is_key = true;
        if (r->keep_key_places && !r->note_key(static_cast<uint64_t>(o - r->out), offset_of(b) - r->line_start + 1))
            return outcome::no_memory;
        return string_begins();
    }
    if (c == '}' && st == key_or_close) return close_container();
    return refuse_here(st == key ? why::expected_key : why::expected_key_or_brace);
}

outcome feed::after_value(unsigned char c) {
    bool in_array = r->stack[r->depth - 1] == '[';
    if (c == ',') {
        st = in_array ? value : key;
        ++b;
        if (b < end && *b == ' ') ++b;  // trepix's separator, at once
        return outcome::ok;
    }
    if (c == (in_array ? ']' : '}')) return close_container();
    return refuse_here(in_array ? why::expected_comma_or_bracket : why::expected_comma_or_brace);
}

outcome feed::close_container() {
    ++b;
    --r->depth;
    if (!ensure(1)) return outcome::no_memory;
    *o++ = 'e';
    return value_done();
}

// A value is complete: inside a container the next comes after it; at the
// top level its bencoding goes to the sink.
outcome feed::value_done() {
    if (r->depth > 0) {
        st = after;
        return outcome::ok;
    }
    st = between;
    int written = sink(context, r->out, static_cast<size_t>(o - r->out));
    o = r->out;
    r->keys.count = 0;
    return written == 0 ? outcome::ok : outcome::sink_failed;
}

// A number's digits after its first, eight at a time while they last.
outcome feed::number_digits() {
    if (!ensure(static_cast<size_t>(end - b) + 8)) return outcome::no_memory;
    const unsigned char *run = b;
    for (; end - b >= 8; b += 8) {
        if (uint64_t m = qdl::non_digits(qdl::load_le64(b))) {
            b += qdl::first_marked(m);
            break;
        }
    }
    while (b < end && qdl::is_digit(*b)) ++b;
    std::memcpy(o, run, static_cast<size_t>(b - run));
    o += b - run;
    return b == end ? outcome::ok : number_end(*b);
}

// The byte after a number: the number ended at the byte before it, which
// is read again in the state after the number.
outcome feed::number_end(unsigned char c) {
    if (qdl::is_digit(c)) return refuse_here(why::leading_zero);
    if (c == '.' || c == 'e' || c == 'E') return refuse_here(why::fraction);
    if (!ensure(1)) return outcome::no_memory;
    *o++ = 'e';
    return value_done();
}

// At a string's opening quote. Most strings hold neither an escape nor a
// byte from 0x80 up, and end in the same piece: their length is known
// before their bytes are written. The others go the long way, a character
// at a time, which finds where one goes wrong.
outcome feed::string_begins() {
    const unsigned char *s = b + 1, *q = runs::plain_end(s, end);
    size_t len = static_cast<size_t>(q - s);
    bool whole = q < end && *q == '"';
    bool hexed = qdl::text_form::starts_hex(s, len);
    if (whole && !hexed) {
        if (!ensure(len + 40)) return outcome::no_memory;
        unsigned char *to = o;  // a local, which the copy cannot alias
        to += runs::put_length(to, len);
        if (len <= 16 && end - s >= 16)
            std::memcpy(to, s, 16);  // a fixed size, so no call
        else
            std::memcpy(to, s, len);
        o = to + len;
        b = q + 1;
        return string_ends();
    }
    if (whole && len % 2 == 0) {
        size_t bytes = (len - 2) / 2;
        if (!ensure(bytes + 24)) return outcome::no_memory;
        unsigned char *to = o;
        size_t k = runs::put_length(to, bytes);
        if (runs::decode_hex(s + 2, bytes, to + k) == bytes) {
            o = to + k + bytes;
            b = q + 1;
            return string_ends();
        }
    }
    // The form is known already unless an escape or the end of the piece
    // may still make the first two characters.
    r->str_start = static_cast<size_t>(o - r->out);
    r->nibble = -1;
    st = in_string;
    b = s;
    if (hexed) {
        r->str_form = hex;
        b = s + 2;
    } else if (len >= 2 || (len == 1 && s[0] != qdl::text_form::hex_prefix[0]) || (len == 0 && q < end && *q >= 0x80)) {
        r->str_form = text;
    } else {
        r->str_form = undecided;
    }
    return outcome::ok;
}

// After a string's closing quote.
outcome feed::string_ends() {
    if (r->is_key) {
        st = colon;
        return outcome::ok;
    }
    return value_done();
}

// Inside a string taken the long way: runs at once where the form allows,
// then one character at a time; a character that the piece cuts is kept.
outcome feed::string_content() {
    if (r->kept_len) {
        outcome kept = read_kept();
        if (kept != outcome::ok || b == end) return kept;
    }
    for (;;) {
        if (r->str_form == text) {
            // Runs of plain bytes, whole UTF-8 sequences and escapes of one
            // letter, without a turn of the loop below; the places are held
            // in locals, since a store through the cursor could alias them.
            if (!ensure(static_cast<size_t>(end - b) + 16)) return outcome::no_memory;
            const unsigned char *in = b, *const stop = end;
            unsigned char *to = o;
            for (;;) {
                in = runs::copy_plain(in, stop, to);
                if (in == stop) break;
                unsigned char c = *in;
                if (c >= 0x80) {
                    const qdl::utf8::lead_rule &rule = qdl::utf8::leads.of[c];
                    size_t n = rule.len;
                    if (n == 0 || static_cast<size_t>(stop - in) < n || !rule.second_ok(in[1])) break;
                    if (n > 2 && (!qdl::utf8::is_continuation(in[2]) || (n > 3 && !qdl::utf8::is_continuation(in[3]))))
                        break;
                    for (size_t k = 0; k < n; ++k) to[k] = in[k];
                    to += n;
                    in += n;
                } else if (c == '\\' && stop - in >= 2 && short_escape.of[in[1]]) {
                    *to++ = static_cast<unsigned char>(short_escape.of[in[1]]);
                    in += 2;
                } else {
                    break;
                }
            }
            b = in;
            o = to;
        } else if (r->str_form == hex && r->nibble < 0) {
            size_t pairs = static_cast<size_t>(end - b) / 2;
            if (!ensure(pairs)) return outcome::no_memory;
            size_t done = runs::decode_hex(b, pairs, o);
            o += done;
            b += 2 * done;
        }
        if (b == end) return outcome::ok;
        char_read c = read_char(b, static_cast<size_t>(end - b));
        switch (c.kind) {
        case char_read::whole: b += c.len; break;
        case char_read::closing:
            if (r->str_form == hex && r->nibble >= 0) return refuse_here(why::odd_hex);
            ++b;
            if (!close_string()) return outcome::no_memory;
            return string_ends();
        case char_read::cut:
            r->kept_len = static_cast<unsigned>(end - b);
            r->kept_at = offset_of(b);
            std::memcpy(r->kept, b, r->kept_len);
            b = end;
            return outcome::ok;
        case char_read::refused: return refuse(c.reason, offset_of(b) + c.bad);
        case char_read::no_memory: return outcome::no_memory;
        }
    }
}

// The character that the last piece cut, read again with the first bytes
// of this one.
outcome feed::read_kept() {
    unsigned char joined[2 * longest_char];
    unsigned had = r->kept_len;
    size_t take = static_cast<size_t>(end - b) < longest_char ? static_cast<size_t>(end - b) : longest_char;
    std::memcpy(joined, r->kept, had);
    std::memcpy(joined + had, b, take);
    char_read c = read_char(joined, had + take);
    switch (c.kind) {
    case char_read::whole:
        b += c.len - had;
        r->kept_len = 0;
        return outcome::ok;
    case char_read::cut:
        std::memcpy(r->kept + had, b, take);
        r->kept_len = static_cast<unsigned>(had + take);
        b += take;
        return outcome::ok;
    case char_read::refused:
        return refuse(c.reason, c.bad < had ? r->kept_at + c.bad : offset_of(b) + (c.bad - had));
    case char_read::no_memory: return outcome::no_memory;
    case char_read::closing: break;  // a quote is never cut
    }
    return outcome::ok;
}

// One character of a string at s, of the n bytes there are, written out
// when it is whole.
char_read feed::read_char(const unsigned char *s, size_t n) {
    unsigned char c = s[0];
    if (c == '"') return {char_read::closing, 1};
    if (c < 0x20) return refused_at(why::control, 0);
    if (c == '\\') return read_escape(s, n);
    if (c < 0x80) return put(c, 1);
    if (r->str_form == hex) return refused_at(why::not_hex, 0);
    const qdl::utf8::lead_rule &rule = qdl::utf8::leads.of[c];
    if (rule.len == 0) return refused_at(why::invalid_utf8, 0);
    for (unsigned i = 1; i < rule.len; ++i) {
        if (i >= n) return cut_char();
        if (i == 1 ? !rule.second_ok(s[1]) : !qdl::utf8::is_continuation(s[i])) return refused_at(why::invalid_utf8, i);
    }
    for (unsigned i = 0; i < rule.len; ++i) {
        char_read w = put(s[i], rule.len);
        if (w.kind != char_read::whole) return w;
    }
    return whole_of(rule.len);
}

// An escape: a letter, a \u and four hex digits, or a surrogate pair as
// two of those. The half of a pair that must follow is known from the
// first digit of the second escape, a lone low half from the first two.
char_read feed::read_escape(const unsigned char *s, size_t n) {
    if (n < 2) return cut_char();
    if (s[1] != 'u') {
        char e = short_escape.of[s[1]];
        if (!e) return refused_at(why::invalid_escape, 1);
        return put(static_cast<unsigned char>(e), 2);
    }
    uint32_t cp = 0, low = 0;
    char_read high = read_u_digits(s, n, 2, false, &cp);
    if (high.kind != char_read::whole) return high;
    if (cp < 0xd800 || cp > 0xdbff) return put_code_point(cp, 6);
    if (n < 7) return cut_char();
    if (s[6] != '\\') return refused_at(why::lone_surrogate, 6);
    if (n < 8) return cut_char();
    if (s[7] != 'u') return refused_at(why::lone_surrogate, 7);
    char_read second = read_u_digits(s, n, 8, true, &low);
    if (second.kind != char_read::whole) return second;
    return put_code_point(0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00), 12);
}

// The four hex digits of a \u escape from s[from]; low: they must make the
// low half of a surrogate pair.
char_read feed::read_u_digits(const unsigned char *s, size_t n, unsigned from, bool low, uint32_t *value) {
    for (unsigned k = 0; k < 4; ++k) {
        unsigned i = from + k;
        if (i >= n) return cut_char();
        unsigned char d = runs::hex_value.of[s[i]];
        if (d == runs::bad) return refused_at(why::invalid_u_escape, i);
        *value = *value << 4 | d;
        if (k == 0 && low && d != 0xd) return refused_at(why::lone_surrogate, i);
        if (k == 1 && ((*value & 0xfc) == 0xdc) != low) return refused_at(why::lone_surrogate, i);
    }
    return whole_of(from + 4);
}

// One byte of a string's content, from a character of len bytes: while
// the first two characters are still to decide the form it is kept as
// text, and "0x" turns it to hex. A refusal falls on the character's last
// byte.
char_read feed::put(unsigned char c, unsigned len) {
    if (!ensure(1)) return {char_read::no_memory};
    if (r->str_form == hex) {
        unsigned char v = runs::hex_value.of[c];
        if (v == runs::bad) return refused_at(why::not_hex, len - 1);
        if (r->nibble < 0) {
            r->nibble = v;
        } else {
            *o++ = static_cast<unsigned char>(r->nibble << 4 | v);
            r->nibble = -1;
        }
        return whole_of(len);
    }
    *o++ = c;
    if (r->str_form == undecided) {
        size_t k = static_cast<size_t>(o - r->out) - r->str_start;
        if (r->out[r->str_start] != qdl::text_form::hex_prefix[0] || (k == 2 && c != qdl::text_form::hex_prefix[1])) {
            r->str_form = text;
        } else if (k == 2) {
            r->str_form = hex;
            o = r->out + r->str_start;
        }
    }
    return whole_of(len);
}

// A code point from an escape, as UTF-8.
char_read feed::put_code_point(uint32_t cp, unsigned len) {
    unsigned char u[4];
    unsigned k;
    if (cp < 0x80) {
        u[0] = static_cast<unsigned char>(cp), k = 1;
    } else if (cp < 0x800) {
        u[0] = static_cast<unsigned char>(0xc0 | cp >> 6), k = 2;
    } else if (cp < 0x10000) {
        u[0] = static_cast<unsigned char>(0xe0 | cp >> 12), k = 3;
    } else {
        u[0] = static_cast<unsigned char>(0xf0 | cp >> 18), k = 4;
    }
    for (unsigned i = 1; i < k; ++i) u[i] = static_cast<unsigned char>(0x80 | (cp >> (6 * (k - 1 - i)) & 0x3f));
    for (unsigned i = 0; i < k; ++i) {
        char_read w = put(u[i], len);
        if (w.kind != char_read::whole) return w;
    }
    return whole_of(len);
}

// A string taken the long way is complete: its length goes in front of
// its bytes.
bool feed::close_string() {
    size_t len = static_cast<size_t>(o - r->out) - r->str_start;
    unsigned char head[24];
    size_t k = runs::put_length(head, len);
    if (!ensure(k)) return false;
    unsigned char *at = r->out + r->str_start;
    std::memmove(at + k, at, len);
    std::memcpy(at, head, k);
    o += k;
    return true;
}

}  // namespace

outcome json_reader_feed(json_reader *r, const unsigned char *data, size_t n, value_sink sink, void *context) {
    feed f{r, data, data, data + n, r->out + r->len, r->out + r->cap, r->st, sink, context};
    outcome result = f.run();
    r->st = f.st;
    r->len = static_cast<size_t>(f.o - r->out);
    if (result == outcome::ok) r->offset += n;
    return result;
}

outcome json_reader_finish(json_reader *r, value_sink sink, void *context) {
    if (r->st == between) return outcome::ok;
    if ((r->st == zero || r->st == digits) && r->depth == 0) {
        if (!r->reserve(1)) return outcome::no_memory;
        r->out[r->len++] = 'e';
        r->st = between;
        int written = sink(context, r->out, r->len);
        r->len = 0;
        return written == 0 ? outcome::ok : outcome::sink_failed;
    }
    r->reason = why::cut_short;
    r->where = r->offset;
    return outcome::invalid;
}

}  // namespace untrepix
