// The text form is produced in two walks over the tokens with the same code:
// the first only counts, the second writes into one exact allocation.
#include <cstdlib>
#include <cstring>

#include "quandrel.h"
#include "value.hpp"

namespace {

using qdl::token;

// How each byte is written when it stands alone: as itself, with a short
// escape, as \u00xx, or (from 0x80 up) as \xhh. The bytes of a well-formed
// UTF-8 sequence are the one exception, handled apart. Each form is padded
// to 8 bytes so that it can be copied whole, without a branch per class.
struct byte_form {
    char text[8] = {};
    uint8_t len = 0;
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

// True when none of the 8 bytes at s needs any escape: all are 0x20..0x7e
// and none is '"' or '\\'.
[[gnu::always_inline]] inline bool plain_word(const unsigned char *s) {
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

// The text of one payload: written to out when Write is set (out then has
// 8 bytes to spare at its end); returns its length either way.
template <bool Write>
uint64_t escape(const unsigned char *s, size_t n, char *out) {
    if constexpr (!Write) return measure(s, n);
    uint64_t w = 0;
    size_t i = 0;
    size_t next_word = 0;  // after a word that needed escapes, try 8 bytes on
    while (i < n) {
        // Each test here is decided the same way for long stretches of text
        // or of binary data, so the branches are well predicted on both.
        if (i >= next_word && i + 8 <= n) {
            if (plain_word(s + i)) {
                if (Write) std::memcpy(out + w, s + i, 8);
                w += 8;
                i += 8;
                continue;
            }
            next_word = i + 8;
        }
        unsigned char c = s[i];
        size_t seq = utf8_sequence(s + i, n - i);
        if (seq == 0) {
            const byte_form &f = forms.of[c];
            if (Write) std::memcpy(out + w, f.text, 8);
            w += f.len;
            ++i;
        } else if (c == 0xc2 && s[i + 1] <= 0x9f) {
            // a C1 control, U+0080..U+009F
            if (Write) {
                std::memcpy(out + w, "\\u00", 4);
                out[w + 4] = hex_digits[s[i + 1] >> 4];
                out[w + 5] = hex_digits[s[i + 1] & 15];
            }
            w += 6;
            i += 2;
        } else {
            if (Write) std::memcpy(out + w, s + i, seq);
            w += seq;
            i += seq;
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

// An upper bound on the text's length, from the tokens alone: no byte of a
// payload prints as more than 6 characters, and no token needs more than 2
// for its separator. Counted in 64 bits, and saturating.
uint64_t text_bound(const qdl_value *v) {
    uint64_t bound = 0;
    for (uint64_t i = 0; i < v->count; ++i) {
        const token &t = v->tokens[i];
        uint64_t len = t.len();
        uint64_t part = t.type() == qdl::k_str || t.type() == qdl::k_key ? (len > UINT64_MAX / 8 ? UINT64_MAX / 2 : 6 * len + 2)
                        : t.type() == qdl::k_int ? len : 1;
        bound += part + 2;
        if (bound > UINT64_MAX / 2) return UINT64_MAX;
    }
    return bound;
}

}  // namespace

extern "C" char *qdl_print(const qdl_value *value) {
    // Written once into a block of the bound's size, which is then given
    // back down to the text's length; only where that block cannot be had is
    // the text measured first, to ask for exactly what it needs. Untouched
    // pages of the larger block are never backed by memory.
    uint64_t bound = text_bound(value);
    if (bound < SIZE_MAX - 9) {
        if (char *text = static_cast<char *>(std::malloc(static_cast<size_t>(bound) + 9))) {
            uint64_t n = render<true>(value, text);
            text[n] = '\0';
            void *fitted = std::realloc(text, static_cast<size_t>(n) + 1);
            return static_cast<char *>(fitted ? fitted : text);
        }
    }
    // Counted in 64 bits: each byte of the value expands to at most 6
    // characters, which may not fit in a 32-bit size_t.
    // 8 bytes to spare let every escape be copied as one 8-byte block.
    uint64_t n = render<false>(value, nullptr);
    if (n >= SIZE_MAX - 9) return nullptr;
    char *text = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 9));
    if (!text) return nullptr;
    render<true>(value, text);
    text[n] = '\0';
    return text;
}
