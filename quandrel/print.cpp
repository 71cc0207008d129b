// The text form, written in one walk over the tokens into a block of an
// upper bound's size.
#include <bit>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pages.hpp"
#include "quandrel.h"
#include "text_form.hpp"
#include "value.hpp"
#include "words.hpp"

namespace {

using qdl::highs;
using qdl::load_le64;
using qdl::ones;

// The ASCII bytes that text escapes, each with the letter after its
// backslash: '"', '\\', TAB, LF and CR. Every other ASCII byte that ends a
// run of plain text is a control byte, which makes the string binary.
struct ascii_escapes {
    char of[128] = {};

    constexpr ascii_escapes() {
        const char from[] = "\"\\\t\n\r", to[] = "\"\\tnr";
        for (size_t i = 0; from[i]; ++i) of[static_cast<unsigned char>(from[i])] = to[i];
    }
};

constexpr ascii_escapes escapes;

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
// start one within the n bytes there are.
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

// The bytes among the 8 at s that end a run of plain text (anything but
// 0x20..0x7e, and '"' and '\\'), each marked by its top bit.
[[gnu::always_inline]] inline uint64_t special_bytes(uint64_t w) {
    // Per byte, without carries between bytes: x >= 0x80 after adding k
    // (to the low 7 bits) tells x & 0x7f >= 0x80 - k.
    uint64_t low = w & ~highs;
    uint64_t below_space = ~(low + (0x80 - 0x20) * ones) & highs;
    uint64_t del = ~((low ^ (0x7f * ones)) + 0x7f * ones) & highs;
    uint64_t quote = ~((low ^ (0x22 * ones)) + 0x7f * ones) & highs;
    uint64_t backslash = ~((low ^ (0x5c * ones)) + 0x7f * ones) & highs;
    return (w & highs) | below_space | del | quote | backslash;
}

// How far one character moves the input and the output; in == 0 when the
// string cannot be text.
struct step {
    size_t in, out;
};

// The character at s that ended a run of plain text, written to out unless
// out is null: an escape, or a UTF-8 sequence as it is. A control
// character, a noncharacter or a byte outside a well-formed sequence makes
// the whole string binary.
[[gnu::always_inline]] inline step text_char(const unsigned char *s, size_t n, char *out) {
    unsigned char c = s[0];
    if (c < 0x80) {
        char e = escapes.of[c];
        if (e == 0) return {0, 0};
        if (out) out[0] = '\\', out[1] = e;
        return {1, 2};
    }
    size_t len = utf8_sequence(s, n);
    if (len == 2) {
        if (c == 0xc2 && s[1] < 0xa0) return {0, 0};  // C1 controls
    } else if (len == 3) {
        if (c == 0xe2 && (s[1] & 0xfe) == 0x80) {
            // U+2000..U+207F: the separators U+2028 and U+2029 and the
            // bidirectional controls U+202A..U+202E and U+2066..U+2069 are
            // escaped, so that no editor breaks the line and no terminal
            // reorders what stands around it.
            unsigned low = (s[1] & 0x3fu) << 6 | (s[2] & 0x3fu);
            if ((low >= 0x28 && low <= 0x2e) || (low >= 0x66 && low <= 0x69)) {
                if (out) {
                    std::memcpy(out, "\\u20", 4);
                    out[4] = qdl::text_form::hex_digits[low >> 4];
                    out[5] = qdl::text_form::hex_digits[low & 15];
                }
                return {3, 6};
            }
        } else if (c == 0xef && ((s[1] == 0xb7 && s[2] >= 0x90 && s[2] <= 0xaf) || (s[1] == 0xbf && s[2] >= 0xbe))) {
            return {0, 0};  // U+FDD0..U+FDEF, U+FFFE, U+FFFF
        }
    } else if (len == 4) {
        if ((s[1] & 0x0f) == 0x0f && s[2] == 0xbf && s[3] >= 0xbe) return {0, 0};  // U+xFFFE, U+xFFFF
    } else {
        return {0, 0};
    }
    if (out) std::memcpy(out, s, 4);  // the output has 8 bytes to spare
    return {len, len};
}

constexpr uint64_t not_text = UINT64_MAX;

// The payload as text, written to out (which has 8 bytes to spare) unless
// out is null; returns its length, or not_text when the string must be
// printed in hex, found as soon as a byte decides it. The plain bytes
// before the next special one are copied as a block. Reading 8 bytes at a
// time past the payload's end is safe, since a value's bytes are followed
// by 8 spare ones; the bytes beyond the end count as special and stop the
// block.
template <bool Write>
[[gnu::always_inline]] inline uint64_t put_text(const unsigned char *s, size_t n, char *out) {
    if (n >= 2 && s[0] == '0' && s[1] == 'x') return not_text;
    uint64_t w = 0;
    size_t i = 0;
    for (;;) {
        size_t left = n - i;
        uint64_t beyond = left >= 8 ? 0 : highs << (8 * left);
        uint64_t word = load_le64(s + i);
        uint64_t special = special_bytes(word) | beyond;
        if constexpr (Write) std::memcpy(out + w, &word, 8);
        if (special == 0) {
            w += 8;
            i += 8;
            continue;
        }
        size_t plain = qdl::first_marked(special);
        w += plain;
        i += plain;
        if (i == n) return w;
        step st = text_char(s + i, n - i, Write ? out + w : nullptr);
        if (st.in == 0) return not_text;
        i += st.in;
        w += st.out;
    }
}

// "0x" and two lower-case hex digits a byte; returns the length.
uint64_t put_hex(const unsigned char *s, size_t n, char *out) {
    std::memcpy(out, qdl::text_form::hex_prefix, qdl::text_form::hex_prefix_len);
    char *o = out + qdl::text_form::hex_prefix_len;
    size_t i = 0;
#if defined(__SSE2__)
    // 16 bytes at a time: each nibble becomes '0' + x, plus the gap up to
    // 'a' from 10 on, and the high and low digits are interleaved.
    const __m128i nibble = _mm_set1_epi8(0x0f), nine = _mm_set1_epi8(9);
    const __m128i zero = _mm_set1_epi8('0'), gap = _mm_set1_epi8('a' - '0' - 10);
    auto digits = [&](__m128i x) {
        return _mm_add_epi8(_mm_add_epi8(x, zero), _mm_and_si128(_mm_cmpgt_epi8(x, nine), gap));
    };
    for (; n - i >= 16; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        __m128i hi = digits(_mm_and_si128(_mm_srli_epi16(v, 4), nibble));
        __m128i lo = digits(_mm_and_si128(v, nibble));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 2 * i), _mm_unpacklo_epi8(hi, lo));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 2 * i + 16), _mm_unpackhi_epi8(hi, lo));
    }
#endif
    for (; i < n; ++i) {
        o[2 * i] = qdl::text_form::hex_digits[s[i] >> 4];
        o[2 * i + 1] = qdl::text_form::hex_digits[s[i] & 15];
    }
    return qdl::text_form::hex_len(n);
}

// The string written between its quotes, as text when it is text and in
// hex otherwise; a string found binary part way is written again, in hex,
// from its first byte. Kept out of line: the walk over the tokens calls it
// only for payloads that are not short plain text, and stays small and
// quick without its loops.
[[gnu::noinline]] uint64_t write_string(const unsigned char *s, size_t n, char *out) {
    uint64_t t = put_text<true>(s, n, out);
    return t != not_text ? t : put_hex(s, n, out);
}

// The length that write_string gives, found by the same rules.
uint64_t measure_string(const unsigned char *s, size_t n) {
    uint64_t t = put_text<false>(s, n, nullptr);
    return t != not_text ? t : qdl::text_form::hex_len(n);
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

// Which of the open containers are dictionaries, a bit each: on the
// machine stack for the depths that values have in practice, on the heap
// for deeper ones.
class open_containers {
public:
    open_containers() = default;
    open_containers(const open_containers &) = delete;
    open_containers &operator=(const open_containers &) = delete;
    ~open_containers() {
        if (words_ != local_) std::free(words_);
    }

    // Room for levels containers open at once; false when memory is
    // exhausted.
    bool reserve(uint64_t levels) {
        if (levels <= local_words * 64) return true;
        uint64_t n = levels / 64 + 1;
        if (n > SIZE_MAX / sizeof(uint64_t)) return false;
        words_ = static_cast<uint64_t *>(std::malloc(static_cast<size_t>(n) * sizeof(uint64_t)));
        if (!words_) words_ = local_;
        return words_ != local_;
    }

    void push(bool dict) {
        uint64_t &w = words_[depth_ >> 6];
        uint64_t bit = uint64_t{1} << (depth_ & 63);
        w = (w & ~bit) | (dict ? bit : 0);
        ++depth_;
    }

    // Closes the innermost; whether the one around it is a dictionary
    // (false at the top level).
    bool pop() {
        if (--depth_ == 0) return false;
        uint64_t d = depth_ - 1;
        return words_[d >> 6] >> (d & 63) & 1;
    }

private:
    static constexpr size_t local_words = 512;
    uint64_t local_[local_words];
    uint64_t *words_ = local_;
    uint64_t depth_ = 0;
};

// The length announced at p, which the decoder has checked, and where its
// payload starts. Up to 7 digits, the usual case, come from one word.
[[gnu::always_inline]] inline uint64_t string_length(const unsigned char *p, const unsigned char **payload) {
    uint64_t word = load_le64(p);
    if (uint64_t marks = qdl::non_digits(word)) {
        unsigned k = qdl::first_marked(marks);
        *payload = p + k + 1;
        return k == 1 ? (word & 0xff) - '0' : qdl::parse_digits(word, k);
    }
    uint64_t len = 0;
    for (; *p != ':'; ++p) len = len * 10 + (*p - '0');
    *payload = p + 1;
    return len;
}

// One walk over the value's bytes. Before an item goes the separator that
// the item before it left owed: none after an opening bracket, ": " after a
// key, ", " after anything else. A string is a key when it stands where a
// dictionary expects one; the bytes are known to be valid, so nothing is
// checked on the way.
template <bool Write>
uint64_t render(const qdl_value *v, open_containers &open, char *out) {
    // Held in locals: every byte written to out could alias the value's
    // fields, which would otherwise be read again after each one.
    const unsigned char *p = v->bytes;
    const unsigned char *const end = p + v->len;
    uint64_t w = 0;
    uint64_t owed = 0;  // length of the separator owed, 0 or 2
    const char *sep = ", ";
    bool in_dict = false;   // the innermost open container is a dictionary
    bool key_next = false;  // and the next item is one of its keys
    auto put = [&](char c) {
        if (Write) out[w] = c;
        ++w;
    };
    auto separate = [&] {
        if (Write) std::memcpy(out + w, sep, 2);
        w += owed;
    };
    while (p != end) {
        unsigned char c = *p;
        if (static_cast<unsigned char>(c - '0') <= 9) {
            separate();
            const unsigned char *payload;
            uint64_t len = string_length(p, &payload);
            bool key = key_next;
            key_next = in_dict & !key;
            put('"');
            uint64_t word = load_le64(payload);
            uint64_t mask = len >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * len)) - 1;
            // Text that begins "0x" is printed in hex. The test needs no
            // check of the length: the byte after a payload is never an 'x'
            // (it begins a token, ends a container, or is a spare zero).
            uint64_t hex_like = (word & 0xffff) == ('x' << 8 | '0');
            if (len <= 8 && ((special_bytes(word) & mask) | hex_like) == 0) {
                // Up to 8 plain bytes (most keys, many short values): one
                // copy, which the spare bytes after the value make safe.
                if (Write) std::memcpy(out + w, payload, 8);
                w += len;
            } else {
                w += Write ? write_string(payload, len, out + w) : measure_string(payload, len);
            }
            put('"');
            p = payload + len;
            owed = qdl::text_form::separator, sep = key ? ": " : ", ";
        } else if (c == 'i') {
            separate();
            // Most integers are short: their end is in the next word, and
            // one 8-byte copy writes them, which the spare bytes after the
            // value and after the text make safe.
            const unsigned char *digits = p + 1;
            uint64_t ends = qdl::zero_bytes(load_le64(digits) ^ ('e' * ones));
            uint64_t len;
            if (ends) {
                len = qdl::first_marked(ends);
                if (Write) std::memcpy(out + w, digits, 8);
            } else {
                auto *e = static_cast<const unsigned char *>(std::memchr(digits + 8, 'e', static_cast<size_t>(end - digits - 8)));
                len = static_cast<uint64_t>(e - digits);
                if (Write) std::memcpy(out + w, digits, static_cast<size_t>(len));
            }
            w += len;
            p = digits + len + 1;
            key_next = in_dict;
            owed = qdl::text_form::separator, sep = ", ";
        } else if (c == 'e') {
            put(in_dict ? '}' : ']');
            in_dict = open.pop();
            key_next = in_dict;
            ++p;
            owed = qdl::text_form::separator, sep = ", ";
        } else {
            separate();
            bool dict = c == 'd';
            put(dict ? '{' : '[');
            open.push(dict);
            in_dict = key_next = dict;
            ++p;
            owed = 0;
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
    open_containers open;
    if (!open.reserve(value->depth)) return nullptr;
    uint64_t bound = value->text_bound;
    if (bound < SIZE_MAX - 9) {
        if (char *text = static_cast<char *>(std::malloc(static_cast<size_t>(bound) + 9))) {
            pages::advise_huge(text, static_cast<size_t>(bound));
            uint64_t n = render<true>(value, open, text);
            text[n] = '\0';
            if (bound - n < 4096) return text;  // not worth a call to give back
            void *fitted = std::realloc(text, static_cast<size_t>(n) + 1);
            return static_cast<char *>(fitted ? fitted : text);
        }
    }
    // Measured in 64 bits (the text may not fit a 32-bit size_t), with 8
    // bytes to spare again for the 8-byte copies.
    uint64_t n = render<false>(value, open, nullptr);
    if (n >= SIZE_MAX - 9) return nullptr;
    char *text = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 9));
    if (!text) return nullptr;
    render<true>(value, open, text);
    text[n] = '\0';
    return text;
}
