// SPDX-License-Identifier: BSD-2-Clause
// The long way through a string: runs at once where the form allows, then
// one character at a time, so that a refusal falls on the byte that cannot
// be accepted and a character that a piece cuts is kept whole.
#include "json_string.hpp"

#include "rules/utf8.hpp"

namespace untrepix::json_string {

namespace {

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

// One call of resume: the piece, the place in it and the output.
struct reading {
    state &s;
    const unsigned char *p, *b, *end;
    cursor &out;
    uint64_t p_at;  // the input's offset of p

    uint64_t offset_of(const unsigned char *q) const { return p_at + static_cast<uint64_t>(q - p); }

    step refused(why w, uint64_t at) {
        s.reason = w;
        s.refused_at = at;
        return {step::refused};
    }

    step run();
    bool take_text_runs();
    bool take_hex_runs();
    step read_kept();
    char_read read_char(const unsigned char *c, size_t n);
    char_read read_escape(const unsigned char *c, size_t n);
    char_read read_u_digits(const unsigned char *c, size_t n, unsigned from, bool low, uint32_t *value);
    char_read put(unsigned char c, unsigned len);
    char_read put_code_point(uint32_t cp, unsigned len);
    bool close_string(size_t *len);
};

step reading::run() {
    if (s.kept_len) {
        step kept = read_kept();
        if (kept.kind != step::more || b == end) return kept;
    }
    for (;;) {
        if (s.str_form == text) {
            if (!take_text_runs()) return {step::no_memory};
        } else if (s.str_form == hex && s.nibble < 0) {
            if (!take_hex_runs()) return {step::no_memory};
        }
        if (b == end) return {step::more};
        // Most strings that come this way end after a run.
        char_read c = *b == '"' ? char_read{char_read::closing, 1} : read_char(b, static_cast<size_t>(end - b));
        switch (c.kind) {
        case char_read::whole: b += c.len; break;
        case char_read::closing: {
            if (s.str_form == hex && s.nibble >= 0) return refused(why::odd_hex, offset_of(b));
            ++b;
            size_t len;
            if (!close_string(&len)) return {step::no_memory};
            return {step::done, len};
        }
        case char_read::cut:
            s.kept_len = static_cast<unsigned>(end - b);
            s.kept_at = offset_of(b);
            std::memcpy(s.kept, b, s.kept_len);
            b = end;
            return {step::more};
        case char_read::refused: return refused(c.reason, offset_of(b) + c.bad);
        case char_read::no_memory: return {step::no_memory};
        }
    }
}

// Runs of plain bytes, whole UTF-8 sequences and escapes of one letter,
// without a turn of the loop of characters; the places are held in
// locals, since a store through the cursor could alias them.
bool reading::take_text_runs() {
    if (!out.ensure(static_cast<size_t>(end - b) + 16)) return false;
    const unsigned char *in = b, *const stop = end;
    unsigned char *to = out.o;
    for (;;) {
        in = runs::copy_plain(in, stop, to);
        if (in == stop) break;
        unsigned char c = *in;
        if (c >= 0x80) {
            size_t n = qdl::utf8::sequence_length(in, static_cast<size_t>(stop - in));
            if (n == 0) break;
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
    out.o = to;
    return true;
}

// Pairs of hex digits, two to a byte, while no digit waits for its pair.
bool reading::take_hex_runs() {
    size_t pairs = static_cast<size_t>(end - b) / 2;
    if (!out.ensure(pairs)) return false;
    size_t done = runs::decode_hex(b, pairs, out.o);
    out.o += done;
    b += 2 * done;
    return true;
}

// The character that the last piece cut, read again with the first bytes
// of this one.
step reading::read_kept() {
    unsigned char joined[2 * longest_char];
    unsigned had = s.kept_len;
    size_t take = static_cast<size_t>(end - b) < longest_char ? static_cast<size_t>(end - b) : longest_char;
    std::memcpy(joined, s.kept, had);
    std::memcpy(joined + had, b, take);
    char_read c = read_char(joined, had + take);
    switch (c.kind) {
    case char_read::whole:
        b += c.len - had;
        s.kept_len = 0;
        break;
    case char_read::cut:
        std::memcpy(s.kept + had, b, take);
        s.kept_len = static_cast<unsigned>(had + take);
        b += take;
        break;
    case char_read::refused: return refused(c.reason, c.bad < had ? s.kept_at + c.bad : offset_of(b) + (c.bad - had));
    case char_read::no_memory: return {step::no_memory};
    case char_read::closing: break;  // a quote is never cut
    }
    return {step::more};
}

// One character of a string at c, of the n bytes there are, written out
// when it is whole.
char_read reading::read_char(const unsigned char *c, size_t n) {
    unsigned char first = c[0];
    if (first == '"') return {char_read::closing, 1};
    if (first < 0x20) return refused_at(why::control, 0);
    if (first == '\\') return read_escape(c, n);
    if (first < 0x80) return put(first, 1);
    if (s.str_form == hex) return refused_at(why::not_hex, 0);
    qdl::utf8::sequence_check seq = qdl::utf8::check_sequence(c, n);
    if (seq.kind == qdl::utf8::sequence_check::refused) return refused_at(why::invalid_utf8, seq.at);
    if (seq.kind == qdl::utf8::sequence_check::cut) return cut_char();
    for (unsigned i = 0; i < seq.at; ++i) {
        char_read w = put(c[i], seq.at);
        if (w.kind != char_read::whole) return w;
    }
    return whole_of(seq.at);
}

// An escape: a letter, a \u and four hex digits, or a surrogate pair as
// two of those. The half of a pair that must follow is known from the
// first digit of the second escape, a lone low half from the first two.
char_read reading::read_escape(const unsigned char *c, size_t n) {
    if (n < 2) return cut_char();
    if (c[1] != 'u') {
        char e = short_escape.of[c[1]];
        if (!e) return refused_at(why::invalid_escape, 1);
        return put(static_cast<unsigned char>(e), 2);
    }
    uint32_t cp = 0, low = 0;
    char_read high = read_u_digits(c, n, 2, false, &cp);
    if (high.kind != char_read::whole) return high;
    if (cp < 0xd800 || cp > 0xdbff) return put_code_point(cp, 6);
    if (n < 7) return cut_char();
    if (c[6] != '\\') return refused_at(why::lone_surrogate, 6);
    if (n < 8) return cut_char();
    if (c[7] != 'u') return refused_at(why::lone_surrogate, 7);
    char_read second = read_u_digits(c, n, 8, true, &low);
    if (second.kind != char_read::whole) return second;
    return put_code_point(0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00), 12);
}

// The four hex digits of a \u escape from c[from]; low: they must make the
// low half of a surrogate pair.
char_read reading::read_u_digits(const unsigned char *c, size_t n, unsigned from, bool low, uint32_t *value) {
    for (unsigned k = 0; k < 4; ++k) {
        unsigned i = from + k;
        if (i >= n) return cut_char();
        unsigned char d = runs::hex_value.of[c[i]];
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
char_read reading::put(unsigned char c, unsigned len) {
    if (!out.ensure(1)) return {char_read::no_memory};
    if (s.str_form == hex) {
        unsigned char v = runs::hex_value.of[c];
        if (v == runs::bad) return refused_at(why::not_hex, len - 1);
        if (s.nibble < 0) {
            s.nibble = v;
        } else {
            *out.o++ = static_cast<unsigned char>(s.nibble << 4 | v);
            s.nibble = -1;
        }
        return whole_of(len);
    }
    *out.o++ = c;
    if (s.str_form == undecided) {
        size_t k = out.offset() - s.start;
        if (*out.at(s.start) != qdl::text_form::hex_prefix[0] || (k == 2 && c != qdl::text_form::hex_prefix[1])) {
            s.str_form = text;
        } else if (k == 2) {
            s.str_form = hex;
            out.o = out.at(s.start);
        }
    }
    return whole_of(len);
}

// A code point from an escape, as UTF-8, each byte taken as put takes one.
char_read reading::put_code_point(uint32_t cp, unsigned len) {
    unsigned char u[4];
    unsigned k = qdl::utf8::put_code_point(u, cp);
    for (unsigned i = 0; i < k; ++i) {
        char_read w = put(u[i], len);
        if (w.kind != char_read::whole) return w;
    }
    return whole_of(len);
}

// A string taken the long way is complete: its length goes in front of
// its bytes.
bool reading::close_string(size_t *len) {
    *len = out.offset() - s.start;
    unsigned char head[24];
    size_t k = runs::put_length(head, *len);
    if (!out.ensure(k)) return false;
    unsigned char *at = out.at(s.start);
    std::memmove(at + k, at, *len);
    std::memcpy(at, head, k);
    out.o += k;
    return true;
}

}  // namespace

step resume(state &s, const unsigned char *&b, const unsigned char *end, cursor &out, uint64_t b_at) {
    reading r{s, b, b, end, out, b_at};
    step result = r.run();
    b = r.b;
    return result;
}

}  // namespace untrepix::json_string
