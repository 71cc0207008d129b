// The text form, written in one walk over the tokens into a block of an
// upper bound's size.
#include <bit>
#include <cstdlib>
#include <cstring>

#include "quandrel.h"
#include "value.hpp"
#include "words.hpp"

namespace {

using qdl::highs;
using qdl::load_le64;
using qdl::ones;
using qdl::token;

// How each byte is written when it stands alone: as itself, with a short
// escape, as \u00xx, or (from 0x80 up) as \xhh. The bytes of a well-formed
// UTF-8 sequence are the one exception, handled apart. Each form is padded
// to 8 bytes so that it can be copied whole, without a branch per class.
struct alignas(16) byte_form {
    char text[8] = {};
    uint8_t len = 0;
    bool lead = false;  // may start a multi-byte UTF-8 sequence (0xc2..0xf4)
};

constexpr char hex_digits[] = "0123456789abcdef";

struct byte_forms {
    byte_form of[256] = {};

    constexpr byte_forms() {
        for (int c = 0; c < 256; ++c) {
            byte_form &f = of[c];
            auto put = [&f](const char *s) {
                for (f.len = 0; s[f.len]; ++f.len) f.text[f.len] = s[f.len];
            };
            if (c >= 0x80) {
                char t[] = {'\\', 'x', hex_digits[c >> 4], hex_digits[c & 15], 0};
                put(t);
                f.lead = c >= 0xc2 && c <= 0xf4;
            } else if (c < 0x20 || c == 0x7f) {
                char t[] = {'\\', 'u', '0', '0', hex_digits[c >> 4], hex_digits[c & 15], 0};
                put(t);
            } else {
                char t[] = {static_cast<char>(c), 0};
                put(t);
            }
        }
        const char from[] = {'"', '\\', '\b', '\t', '\n', '\f', '\r'};
        const char to[] = {'"', '\\', 'b', 't', 'n', 'f', 'r'};
        for (size_t i = 0; i < sizeof from; ++i) {
            char t[] = {'\\', to[i], 0};
            byte_form &f = of[static_cast<unsigned char>(from[i])];
            f = byte_form{};
            for (f.len = 0; t[f.len]; ++f.len) f.text[f.len] = t[f.len];
        }
    }
};

constexpr byte_forms forms;

// What a lead byte of UTF-8 allows: the sequence length, the range of the
// second byte (narrower after E0, ED, F0 and F4: no overlong forms, no
// surrogates, nothing above U+10FFFF), and, as a mask over the first four
// bytes read as a little-endian word, the top bits that the third and
// fourth bytes must have. len 0: not a lead byte.
struct lead_rule {
    uint32_t len = 0, lo = 0, span = 0, mask = 0, want = 0;
};

struct lead_rules {
    lead_rule of[256] = {};

    constexpr lead_rules() {
        for (int c = 0xc2; c <= 0xf4; ++c) {
            lead_rule &r = of[c];
            r.len = c <= 0xdf ? 2 : c <= 0xef ? 3 : 4;
            r.lo = 0x80;
            r.span = 0x3f;
            r.mask = r.len == 2 ? 0 : r.len == 3 ? 0x00c00000u : 0xc0c00000u;
            r.want = r.len == 2 ? 0 : r.len == 3 ? 0x00800000u : 0x80800000u;
        }
        of[0xe0].lo = 0xa0, of[0xe0].span = 0x1f;
        of[0xed].span = 0x1f;
        of[0xf0].lo = 0x90, of[0xf0].span = 0x2f;
        of[0xf4].span = 0x0f;
    }
};

constexpr lead_rules leads;

// Length of the well-formed UTF-8 sequence at s, or 0 when s[0] does not
// start one within the n bytes there are. Decided without branches when
// four bytes can be read, since on binary data the outcome is random.
[[gnu::always_inline]] inline size_t utf8_sequence(const unsigned char *s, size_t n) {
    const lead_rule &r = leads.of[s[0]];
    if (n >= 4) {
        uint32_t w = static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 |
                     static_cast<uint32_t>(s[2]) << 16 | static_cast<uint32_t>(s[3]) << 24;
        uint32_t ok = ((w & r.mask) == r.want) & (s[1] - r.lo <= r.span);
        return r.len & (0u - ok);
    }
    if (r.len == 0 || n < r.len || s[1] - r.lo > r.span) return 0;
    for (size_t i = 2; i < r.len; ++i)
        if ((s[i] & 0xc0) != 0x80) return 0;
    return r.len;
}

// The bytes among the 8 at s that cannot be copied as they are (anything
// but 0x20..0x7e, and '"' and '\\'), each marked by its top bit.
[[gnu::always_inline]] inline uint64_t special_bytes(const unsigned char *s) {
    uint64_t w = load_le64(s);
    // Per byte, without carries between bytes: x >= 0x80 after adding k
    // (to the low 7 bits) tells x & 0x7f >= 0x80 - k.
    uint64_t low = w & ~highs;
    uint64_t below_space = ~(low + (0x80 - 0x20) * ones) & highs;
    uint64_t del = ~((low ^ (0x7f * ones)) + 0x7f * ones) & highs;
    uint64_t quote = ~((low ^ (0x22 * ones)) + 0x7f * ones) & highs;
    uint64_t backslash = ~((low ^ (0x5c * ones)) + 0x7f * ones) & highs;
    return (w & highs) | below_space | del | quote | backslash;
}

// The length of the text of one payload, counted without a branch per byte:
// every byte counts as if it stood alone, and each well-formed sequence
// then gives back the difference (its bytes are all >= 0x80, counted as
// \xhh; none of them but the first can start a sequence).
uint64_t measure(const unsigned char *s, size_t n) {
    uint64_t total = 0;
    size_t i = 0;
    for (; i + 4 <= n; ++i) {
        uint64_t seq = utf8_sequence(s + i, 4);
        uint64_t c1 = (s[i] == 0xc2) & (s[i + 1] <= 0x9f);  // printed as \u0080..\u009f
        total += forms.of[s[i]].len - 3 * seq + 4 * (c1 & (seq == 2));
    }
    for (; i < n; ++i) {
        uint64_t seq = utf8_sequence(s + i, n - i);
        uint64_t c1 = seq == 2 && s[i] == 0xc2 && s[i + 1] <= 0x9f;
        total += forms.of[s[i]].len - 3 * seq + 4 * c1;
    }
    return total;
}

// One character that is not plain ASCII, written to out (with 8 bytes to
// spare): a well-formed UTF-8 sequence as it is, a C1 control as \u00xx,
// any other byte in its escaped form. Returns how far input and output move.
struct step {
    size_t in, out;
};

[[gnu::always_inline]] inline step put_special(const unsigned char *s, size_t n, char *out) {
    unsigned char c = s[0];
    size_t seq = leads.of[c].len ? utf8_sequence(s, n) : 0;
    if (seq == 0) {
        std::memcpy(out, forms.of[c].text, 8);
        return {1, forms.of[c].len};
    }
    if (c == 0xc2 && s[1] <= 0x9f) {
        std::memcpy(out, "\\u00", 4);
        out[4] = hex_digits[s[1] >> 4];
        out[5] = hex_digits[s[1] & 15];
        return {2, 6};
    }
    std::memcpy(out, s, seq);
    return {seq, seq};
}

// Writes one byte in its escaped form (out has 8 bytes to spare).
[[gnu::always_inline]] inline uint64_t put_form(unsigned char c, char *out) {
    const byte_form &f = forms.of[c];
    std::memcpy(out, f.text, 8);
    return f.len;
}

// Mostly binary: nearly every byte is written in its escaped form, and only
// a lead byte (0xc2 and up) followed by a continuation byte (0x80..0xbf) can
// start anything else. That is tested for 8 bytes at once, so most words are
// written without a branch that depends on the data. Looking one byte past
// the payload is safe: a payload is followed by a byte of the value or by
// the spare bytes, and neither is a continuation byte.
uint64_t write_binary(const unsigned char *s, size_t n, char *out) {
    uint64_t w = 0;
    size_t i = 0;
    while (n - i >= 8) {
        uint64_t a = load_le64(s + i), next = load_le64(s + i + 1);
        uint64_t lead = a & ((a & ~highs) + 0x3e * ones);
        uint64_t starts = lead & next & ~(next << 1) & highs;
        if (starts == 0) {
            for (int k = 0; k < 8; ++k) w += put_form(static_cast<unsigned char>(a >> (8 * k)), out + w);
            i += 8;
            continue;
        }
        for (unsigned k = qdl::first_marked(starts); k > 0; --k) w += put_form(s[i++], out + w);
        step st = put_special(s + i, n - i, out + w);
        i += st.in;
        w += st.out;
    }
    while (i < n) {
        if (forms.of[s[i]].lead & ((s[i + 1] & 0xc0) == 0x80)) {
            step st = put_special(s + i, n - i, out + w);
            i += st.in;
            w += st.out;
        } else {
            w += put_form(s[i++], out + w);
        }
    }
    return w;
}

// Mostly text: the plain bytes before the next special one are copied as
// a block, then that one character is written. Reading 8 bytes at a time
// past the payload's end is safe, since a value's bytes are followed by 8
// spare ones; the bytes beyond the end count as special and stop the block.
[[gnu::always_inline]] inline uint64_t write_text(const unsigned char *s, size_t n, char *out) {
    uint64_t w = 0;
    size_t i = 0;
    for (;;) {
        size_t left = n - i;
        uint64_t beyond = left >= 8 ? 0 : highs << (8 * left);
        uint64_t special = special_bytes(s + i) | beyond;
        std::memcpy(out + w, s + i, 8);
        if (special == 0) {
            w += 8;
            i += 8;
            continue;
        }
        size_t plain = qdl::first_marked(special);
        w += plain;
        i += plain;
        if (i == n) return w;
        step st = put_special(s + i, n - i, out + w);
        i += st.in;
        w += st.out;
    }
}

// The text of one payload, written to out (which has 8 bytes to spare);
// returns its length. Its first bytes choose the loop that suits it. Kept
// out of line: the walk over the tokens calls it only for payloads that are
// not short plain text, and stays small and quick without its loops.
[[gnu::noinline]] uint64_t write_escaped(const unsigned char *s, size_t n, char *out) {
    if (n < 16) return write_text(s, n, out);
    uint64_t a = load_le64(s), b = load_le64(s + 8);
    // The count of high bytes: each top bit moved to its byte's lowest bit,
    // summed into the top byte by the multiplication.
    uint64_t high = ((((a & highs) >> 7) + ((b & highs) >> 7)) * ones) >> 56;
    return high > 4 ? write_binary(s, n, out) : write_text(s, n, out);
}

// The number of decimal digits of x, without a loop: the bit length gives
// it to within one, and a power of ten settles it. x | 1 has the same count
// as x and makes 0 count as one digit.
inline uint64_t decimal_digits(uint64_t x) {
    static constexpr uint64_t powers[20] = {
        1u, 10u, 100u, 1000u, 10000u, 100000u, 1000000u, 10000000u, 100000000u, 1000000000u,
        10000000000u, 100000000000u, 1000000000000u, 10000000000000u, 100000000000000u,
        1000000000000000u, 10000000000000000u, 100000000000000000u, 1000000000000000000u,
        10000000000000000000u};
    x |= 1;
    uint64_t t = static_cast<uint64_t>(64 - std::countl_zero(x)) * 1233 >> 12;
    return t + (x >= powers[t]);
}

// One walk over the tokens, keeping the place in the bytes where the
// current token starts. Before an item goes the separator that the token
// before it left owed: none after an opening bracket, ": " after a key,
// ", " after anything else.
template <bool Write>
uint64_t render(const qdl_value *v, char *out) {
    // Held in locals: every byte written to out could alias the value's
    // fields, which would otherwise be read again after each one.
    const token *const tokens = v->tokens;
    const uint64_t count = v->count;
    const unsigned char *at = v->bytes;
    uint64_t w = 0;
    uint64_t owed = 0;  // length of the separator owed, 0 or 2
    const char *sep = ", ";
    auto put = [&](char c) {
        if (Write) out[w] = c;
        ++w;
    };
    auto separate = [&] {
        if (Write) std::memcpy(out + w, sep, 2);
        w += owed;
    };
    for (uint64_t i = 0; i < count; ++i) {
        const token t = tokens[i];
        uint64_t len = qdl::token_len(tokens, i);
        switch (t.type()) {
        case qdl::k_int:
            separate();
            // Most integers are short: one 8-byte copy, which the spare
            // bytes after the value and after the text make safe.
            if (Write) std::memcpy(out + w, at + 1, len <= 8 ? 8 : len);
            w += len;
            at += len + 2;
            owed = 2, sep = ", ";
            break;
        case qdl::k_str:
        case qdl::k_key: {
            separate();
            const unsigned char *payload = at + decimal_digits(len) + 1;
            put('"');
            if (!Write) {
                w += measure(payload, len);
            } else if (len <= 8 && (special_bytes(payload) & (len == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * len)) - 1)) == 0) {
                // Up to 8 plain bytes (most keys, many short values): one
                // copy, which the spare bytes after the value make safe.
                std::memcpy(out + w, payload, 8);
                w += len;
            } else {
                w += write_escaped(payload, len, out + w);
            }
            put('"');
            at = payload + len;
            owed = 2, sep = t.type() == qdl::k_key ? ": " : ", ";
            break;
        }
        case qdl::k_list:
        case qdl::k_dict:
            separate();
            put(t.type() == qdl::k_list ? '[' : '{');
            ++at;
            owed = 0;
            break;
        case qdl::k_list_end:
        case qdl::k_dict_end:
            put(t.type() == qdl::k_list_end ? ']' : '}');
            ++at;
            owed = 2, sep = ", ";
            break;
        }
    }
    return w;
}

}  // namespace

extern "C" char *qdl_print(const qdl_value *value) {
    // Written once into a block of the bound's size (plus 8 bytes to spare
    // for the 8-byte copies), which a large text then gives back down to its
    // length; untouched pages of that block are never backed by memory. Only
    // where the block cannot be had is the text measured first, to ask for
    // exactly what it needs.
    uint64_t bound = value->text_bound;
    if (bound < SIZE_MAX - 9) {
        if (char *text = static_cast<char *>(std::malloc(static_cast<size_t>(bound) + 9))) {
            uint64_t n = render<true>(value, text);
            text[n] = '\0';
            if (bound - n < 4096) return text;  // not worth a call to give back
            void *fitted = std::realloc(text, static_cast<size_t>(n) + 1);
            return static_cast<char *>(fitted ? fitted : text);
        }
    }
    // Measured in 64 bits (the text may not fit a 32-bit size_t), with 8
    // bytes to spare again for the 8-byte copies.
    uint64_t n = render<false>(value, nullptr);
    if (n >= SIZE_MAX - 9) return nullptr;
    char *text = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 9));
    if (!text) return nullptr;
    render<true>(value, text);
    text[n] = '\0';
    return text;
}
