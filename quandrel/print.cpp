// The text form is produced in two walks over the tokens with the same code:
// the first only counts, the second writes into one exact allocation.
#include <cstdlib>
#include <cstring>

#include "quandrel.h"
#include "value.hpp"

namespace {

using qdl::token;

// How a byte below 0x80 is written: as itself, with a short escape, or as
// \u00xx. Bytes from 0x80 up go through UTF-8 validation instead.
enum ascii_class : uint8_t { plain, short_escape, hex_escape };

struct ascii_table {
    ascii_class cls[128];
    char short_form[128];

    constexpr ascii_table() : cls(), short_form() {
        for (int c = 0; c < 128; ++c) cls[c] = c < 0x20 || c == 0x7f ? hex_escape : plain;
        const char from[] = {'"', '\\', '\b', '\t', '\n', '\f', '\r'};
        const char to[] = {'"', '\\', 'b', 't', 'n', 'f', 'r'};
        for (size_t i = 0; i < sizeof from; ++i) {
            cls[static_cast<unsigned char>(from[i])] = short_escape;
            short_form[static_cast<unsigned char>(from[i])] = to[i];
        }
    }
};

constexpr ascii_table ascii;
constexpr char hex_digits[] = "0123456789abcdef";

// Length of the well-formed UTF-8 sequence starting at s[0] (a byte >= 0x80),
// or 0 when s[0] does not start one within the n bytes available.
size_t utf8_sequence(const unsigned char *s, size_t n) {
    unsigned char c = s[0];
    unsigned char lo = 0x80, hi = 0xbf;
    size_t len;
    if (c >= 0xc2 && c <= 0xdf) {
        len = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        len = 3;
        if (c == 0xe0) lo = 0xa0;
        if (c == 0xed) hi = 0x9f;  // no surrogates
    } else if (c >= 0xf0 && c <= 0xf4) {
        len = 4;
        if (c == 0xf0) lo = 0x90;
        if (c == 0xf4) hi = 0x8f;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (n < len || s[1] < lo || s[1] > hi) return 0;
    for (size_t i = 2; i < len; ++i)
        if (s[i] < 0x80 || s[i] > 0xbf) return 0;
    return len;
}

// True when none of the 8 bytes at s needs any escape: all are 0x20..0x7e
// and none is '"' or '\\'.
bool plain_word(const unsigned char *s) {
    uint64_t w;
    std::memcpy(&w, s, 8);
    constexpr uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    auto has_zero = [](uint64_t x) { return (x - ones) & ~x & highs; };
    if (w & highs) return false;
    if ((w - 0x20 * ones) & highs) return false;  // a byte below 0x20
    if (has_zero(w ^ (0x22 * ones)) || has_zero(w ^ (0x5c * ones)) ||
        has_zero(w ^ (0x7f * ones)))
        return false;
    return true;
}

// Writes the escaped payload to out when Write is set; returns its length.
template <bool Write>
uint64_t escape(const unsigned char *s, size_t n, char *out) {
    uint64_t w = 0;
    size_t i = 0;
    while (i < n) {
        size_t run = i;
        while (run + 8 <= n && plain_word(s + run)) run += 8;
        while (run < n && s[run] < 0x80 && ascii.cls[s[run]] == plain) ++run;
        if (run > i) {
            if (Write) std::memcpy(out + w, s + i, run - i);
            w += run - i;
            i = run;
            if (i == n) break;
        }
        unsigned char c = s[i];
        if (c < 0x80) {
            if (ascii.cls[c] == short_escape) {
                if (Write) out[w] = '\\', out[w + 1] = ascii.short_form[c];
                w += 2;
            } else {
                if (Write) std::memcpy(out + w, "\\u00", 4), out[w + 4] = hex_digits[c >> 4],
                               out[w + 5] = hex_digits[c & 15];
                w += 6;
            }
            ++i;
            continue;
        }
        size_t seq = utf8_sequence(s + i, n - i);
        if (seq == 2 && c == 0xc2 && s[i + 1] <= 0x9f) {
            // C1 control: U+0080..U+009F
            unsigned char u = s[i + 1];
            if (Write) std::memcpy(out + w, "\\u00", 4), out[w + 4] = hex_digits[u >> 4],
                           out[w + 5] = hex_digits[u & 15];
            w += 6;
            i += 2;
        } else if (seq) {
            if (Write) std::memcpy(out + w, s + i, seq);
            w += seq;
            i += seq;
        } else {
            if (Write) out[w] = '\\', out[w + 1] = 'x', out[w + 2] = hex_digits[c >> 4],
                       out[w + 3] = hex_digits[c & 15];
            w += 4;
            ++i;
        }
    }
    return w;
}

template <bool Write>
uint64_t render(const qdl_value *v, char *out) {
    uint64_t w = 0;
    auto put = [&](char c) {
        if (Write) out[w] = c;
        ++w;
    };
    for (uint64_t i = 0; i < v->count; ++i) {
        const token &t = v->tokens[i];
        qdl::kind k = t.type();
        if (i > 0 && k != qdl::k_list_end && k != qdl::k_dict_end) {
            qdl::kind prev = v->tokens[i - 1].type();
            if (prev != qdl::k_list && prev != qdl::k_dict) {
                put(prev == qdl::k_key ? ':' : ',');
                put(' ');
            }
        }
        switch (k) {
        case qdl::k_int:
            if (Write) std::memcpy(out + w, v->bytes + t.pos, t.len());
            w += t.len();
            break;
        case qdl::k_str:
        case qdl::k_key:
            put('"');
            w += escape<Write>(v->bytes + t.pos, t.len(), Write ? out + w : nullptr);
            put('"');
            break;
        case qdl::k_list: put('['); break;
        case qdl::k_dict: put('{'); break;
        case qdl::k_list_end: put(']'); break;
        case qdl::k_dict_end: put('}'); break;
        }
    }
    return w;
}

}  // namespace

extern "C" char *qdl_print(const qdl_value *value) {
    // Counted in 64 bits: each byte of the value expands to at most 6
    // characters, which may not fit in a 32-bit size_t.
    uint64_t n = render<false>(value, nullptr);
    if (n >= SIZE_MAX) return nullptr;
    char *text = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 1));
    if (!text) return nullptr;
    render<true>(value, text);
    text[n] = '\0';
    return text;
}
