// SPDX-License-Identifier: BSD-2-Clause
// One loop over the bytes with a state for every place where a piece of
// the input can end. Strings, hex digits and numbers are taken in runs, so
// that the state changes only at the bytes that matter.
#include "json_reader.hpp"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace untrepix {

namespace {

enum state : uint8_t {
    between,          // before a value at the top level, or at the end
    value,            // after ',' in an array, or ':'
    value_or_close,   // after '['
    key,              // after ',' in an object
    key_or_close,     // after '{'
    colon,            // after a key
    after,            // after a value in a container
    in_string,
    escape,           // after '\'
    unicode,          // in the four hex digits of \u
    low_backslash,    // after a high surrogate: its low half must follow
    low_u,
    in_utf8,          // inside a multi-byte UTF-8 sequence
    minus,            // after a number's '-'
    zero,             // after a number's leading 0
    digits,           // in a number's digits
};

enum form : uint8_t { undecided, text, hex };

constexpr unsigned char bad = 0xff;

// The value of a hex digit in either case, or bad.
struct hex_values {
    unsigned char of[256];
    constexpr hex_values() : of() {
        for (int c = 0; c < 256; ++c) of[c] = bad;
        for (int c = 0; c < 10; ++c) of['0' + c] = static_cast<unsigned char>(c);
        for (int c = 0; c < 6; ++c) of['a' + c] = of['A' + c] = static_cast<unsigned char>(10 + c);
    }
};
constexpr hex_values hex_value;

// What a UTF-8 lead byte allows: the number of continuation bytes, and the
// range of the first of them (narrower after E0, ED, F0 and F4: no overlong
// form, no surrogate, nothing above U+10FFFF). more 0: not a lead byte.
struct lead_rule {
    unsigned char more = 0, lo = 0, hi = 0;
};
struct lead_rules {
    lead_rule of[256];
    constexpr lead_rules() : of() {
        for (int c = 0xc2; c <= 0xf4; ++c) of[c] = {static_cast<unsigned char>(c < 0xe0 ? 1 : c < 0xf0 ? 2 : 3), 0x80, 0xbf};
        of[0xe0].lo = 0xa0;
        of[0xed].hi = 0x9f;
        of[0xf0].lo = 0x90;
        of[0xf4].hi = 0x8f;
    }
};
constexpr lead_rules leads;

constexpr uint64_t ones = 0x0101010101010101u;
constexpr uint64_t highs = 0x8080808080808080u;

// The bytes of w that end a run of plain text in a JSON string: '"', '\',
// control bytes and every byte from 0x80 up, each marked by its top bit.
inline uint64_t string_specials(uint64_t w) {
    uint64_t low = w & ~highs;
    uint64_t control = ~(low + (0x80 - 0x20) * ones) & highs;
    uint64_t quote = ~((low ^ (0x22 * ones)) + 0x7f * ones) & highs;
    uint64_t backslash = ~((low ^ (0x5c * ones)) + 0x7f * ones) & highs;
    return (w & highs) | control | quote | backslash;
}

#if defined(__SSE2__)
// The same for 16 bytes, as a bit mask: a signed compare below ' ' finds
// the control bytes and those from 0x80 up at once.
inline unsigned string_specials16(__m128i v) {
    __m128i special = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(' ')),
                                   _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
    return static_cast<unsigned>(_mm_movemask_epi8(special));
}
#endif

inline uint64_t load64(const unsigned char *s) {
    uint64_t w;
    std::memcpy(&w, s, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}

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
    // A UTF-8 sequence or a \u escape that a piece of the input cut.
    unsigned utf8_left = 0;
    unsigned char utf8_lo = 0, utf8_hi = 0;
    unsigned u_digits = 0;
    uint32_t u_value = 0, high_surrogate = 0;

    uint64_t offset = 0;      // of the first byte of the piece being read
    uint64_t line = 1;
    uint64_t line_start = 0;  // offset of the first byte of this line

    const char *reason = nullptr;
    uint64_t where = 0;  // offset of the byte refused

    // When asked, each key of the current value: where its bencoding
    // begins in out, and the line and column of its opening quote.
    struct key_place {
        uint64_t at, line, column;
    };
    bool keep_key_places = false;
    key_place *keys = nullptr;
    size_t key_count = 0, key_cap = 0;

    bool note_key(uint64_t at, uint64_t column) {
        if (key_count == key_cap) {
            size_t ncap = key_cap ? key_cap * 2 : 64;
            if (ncap > SIZE_MAX / sizeof(key_place)) return false;
            void *p = std::realloc(keys, ncap * sizeof(key_place));
            if (!p) return false;
            keys = static_cast<key_place *>(p);
            key_cap = ncap;
        }
        keys[key_count++] = {at, line, column};
        return true;
    }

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
};

json_reader *json_reader_new() {
    void *p = std::malloc(sizeof(json_reader));
    return p ? new (p) json_reader : nullptr;
}

void json_reader_free(json_reader *r) {
    if (!r) return;
    std::free(r->out);
    std::free(r->stack);
    std::free(r->keys);
    r->~json_reader();
    std::free(r);
}

refusal json_reader_refusal(const json_reader *r) {
    return {r->reason, r->line, r->where - r->line_start + 1};
}

void json_reader_keep_key_places(json_reader *r, bool keep) { r->keep_key_places = keep; }

bool json_reader_key_place(const json_reader *r, uint64_t at, uint64_t *line, uint64_t *column) {
    // The keys were noted in the order of their bencoding.
    size_t lo = 0, hi = r->key_count;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (r->keys[mid].at < at)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == r->key_count || r->keys[lo].at != at) return false;
    *line = r->keys[lo].line;
    *column = r->keys[lo].column;
    return true;
}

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

// Whether the continuation bytes after the lead byte at s are what rule
// asks; they are all there.
inline bool utf8_whole(const unsigned char *s, const lead_rule &rule) {
    if (s[1] < rule.lo || s[1] > rule.hi) return false;
    for (unsigned i = 2; i <= rule.more; ++i)
        if ((s[i] & 0xc0) != 0x80) return false;
    return true;
}

// A string's length and ':' written at to; returns how many bytes.
inline size_t put_length(unsigned char *to, size_t n) {
    if (n < 10) {
        to[0] = static_cast<unsigned char>('0' + n);
        to[1] = ':';
        return 2;
    }
    if (n < 100) {
        to[0] = static_cast<unsigned char>('0' + n / 10);
        to[1] = static_cast<unsigned char>('0' + n % 10);
        to[2] = ':';
        return 3;
    }
    unsigned char digits[24];
    size_t k = 0;
    for (; n; n /= 10) digits[k++] = static_cast<unsigned char>('0' + n % 10);
    for (size_t i = 0; i < k; ++i) to[i] = digits[k - 1 - i];
    to[k] = ':';
    return k + 1;
}

// The first byte from s on that ends a run of plain string text, or end.
inline const unsigned char *plain_end(const unsigned char *s, const unsigned char *end) {
#if defined(__SSE2__)
    for (; end - s >= 16; s += 16)
        if (unsigned m = string_specials16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s))))
            return s + std::countr_zero(m);
#endif
    for (; end - s >= 8; s += 8)
        if (uint64_t m = string_specials(load64(s))) return s + std::countr_zero(m) / 8;
    while (s < end && *s >= 0x20 && *s < 0x80 && *s != '"' && *s != '\\') ++s;
    return s;
}

inline bool is_space(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Copies the run of plain string text from s to o, moving o past it, and
// returns where it ends: '"', '\\', a control byte, a byte from 0x80 up, or
// end. Blocks are stored before they are looked at, so o needs 16 bytes of
// room past the run.
inline const unsigned char *copy_plain(const unsigned char *s, const unsigned char *end, unsigned char *&o) {
#if defined(__SSE2__)
    for (; end - s >= 16; s += 16, o += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o), v);
        if (unsigned m = string_specials16(v)) {
            unsigned k = static_cast<unsigned>(std::countr_zero(m));
            o += k;
            return s + k;
        }
    }
#endif
    for (; end - s >= 8; s += 8, o += 8) {
        uint64_t w = load64(s);
        std::memcpy(o, s, 8);
        if (uint64_t m = string_specials(w)) {
            unsigned k = static_cast<unsigned>(std::countr_zero(m)) / 8;
            o += k;
            return s + k;
        }
    }
    while (s < end && *s >= 0x20 && *s < 0x80 && *s != '"' && *s != '\\') *o++ = *s++;
    return s;
}

// Decodes pairs of hex digits from s into o until one is not a pair of hex
// digits or count pairs are done; returns how many were. o has room for
// count bytes.
inline size_t decode_hex(const unsigned char *s, size_t count, unsigned char *o) {
    size_t i = 0;
#if defined(__SSE2__)
    // 16 pairs at a time: each digit's value from its range, then the pairs
    // joined as the two bytes of 16-bit lanes and packed.
    const __m128i zero_ch = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9);
    const __m128i a_ch = _mm_set1_epi8('a'), five = _mm_set1_epi8(5);
    const __m128i case_bit = _mm_set1_epi8(0x20), ten = _mm_set1_epi8(10);
    const __m128i low_byte = _mm_set1_epi16(0x00ff);
    auto nibbles = [&](__m128i v, int &ok) {
        __m128i d = _mm_sub_epi8(v, zero_ch);
        __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(d, nine), d);
        __m128i l = _mm_sub_epi8(_mm_or_si128(v, case_bit), a_ch);
        __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(l, five), l);
        ok = _mm_movemask_epi8(_mm_or_si128(is_digit, is_letter));
        return _mm_or_si128(_mm_and_si128(is_digit, d), _mm_andnot_si128(is_digit, _mm_add_epi8(l, ten)));
    };
    auto joined = [&](__m128i x) {
        return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(x, low_byte), 4), _mm_srli_epi16(x, 8));
    };
    for (; count - i >= 16; i += 16) {
        int ok1, ok2;
        __m128i x1 = nibbles(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 2 * i)), ok1);
        __m128i x2 = nibbles(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 2 * i + 16)), ok2);
        if ((ok1 & ok2) != 0xffff) break;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + i), _mm_packus_epi16(joined(x1), joined(x2)));
    }
    if (count - i >= 8) {
        int ok;
        __m128i x = nibbles(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 2 * i)), ok);
        if (ok == 0xffff) {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(o + i), _mm_packus_epi16(joined(x), _mm_setzero_si128()));
            i += 8;
        }
    }
#endif
    for (; i < count; ++i) {
        unsigned char h = hex_value.of[s[2 * i]], l = hex_value.of[s[2 * i + 1]];
        if (h == bad || l == bad) break;
        o[i] = static_cast<unsigned char>(h << 4 | l);
    }
    return i;
}

}  // namespace

// The state, the write cursor and its end are kept in locals while the
// loop runs, and written back at every way out: a store through the
// output bytes could alias the reader, which would otherwise be read again
// after every byte.
outcome json_reader_feed(json_reader *r, const unsigned char *p, size_t n, value_sink sink,
                         void *context) {
    const unsigned char *b = p, *const end = p + n;
    state st = r->st;
    unsigned char *o = r->out + r->len, *oend = r->out + r->cap;

    auto leave = [&](outcome result) {
        r->st = st;
        r->len = static_cast<size_t>(o - r->out);
        return result;
    };
    auto ensure = [&](size_t k) {
        if (static_cast<size_t>(oend - o) >= k) return true;
        r->len = static_cast<size_t>(o - r->out);
        if (!r->reserve(k)) return false;
        o = r->out + r->len;
        oend = r->out + r->cap;
        return true;
    };
    // A value is complete: at the top level it goes to the sink.
    auto value_done = [&]() {
        if (r->depth > 0) {
            st = after;
            return true;
        }
        st = between;
        int written = sink(context, r->out, static_cast<size_t>(o - r->out));
        o = r->out;
        r->key_count = 0;
        return written == 0;
    };
    // One character of a string's content, from a byte or an escape: while
    // its first two characters are still to decide its form it is kept as
    // text, and "0x" turns it to hex. Returns the reason for a refusal, ""
    // when memory ran out, or null.
    auto put_char = [&](unsigned char c) -> const char * {
        if (!ensure(1)) return "";
        if (r->str_form == hex) {
            unsigned char v = hex_value.of[c];
            if (v == bad) return "not a hex digit after 0x";
            if (r->nibble < 0) {
                r->nibble = v;
            } else {
                *o++ = static_cast<unsigned char>(r->nibble << 4 | v);
                r->nibble = -1;
            }
            return nullptr;
        }
        *o++ = c;
        if (r->str_form == undecided) {
            size_t k = static_cast<size_t>(o - r->out) - r->str_start;
            if (r->out[r->str_start] != '0' || (k == 2 && c != 'x')) {
                r->str_form = text;
            } else if (k == 2) {
                r->str_form = hex;
                o = r->out + r->str_start;
            }
        }
        return nullptr;
    };
    auto put_code_point = [&](uint32_t cp) -> const char * {
        unsigned char u[4];
        int k;
        if (cp < 0x80) {
            u[0] = static_cast<unsigned char>(cp), k = 1;
        } else if (cp < 0x800) {
            u[0] = static_cast<unsigned char>(0xc0 | cp >> 6), u[1] = static_cast<unsigned char>(0x80 | (cp & 0x3f)), k = 2;
        } else if (cp < 0x10000) {
            u[0] = static_cast<unsigned char>(0xe0 | cp >> 12), u[1] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3f));
            u[2] = static_cast<unsigned char>(0x80 | (cp & 0x3f)), k = 3;
        } else {
            u[0] = static_cast<unsigned char>(0xf0 | cp >> 18), u[1] = static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3f));
            u[2] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3f)), u[3] = static_cast<unsigned char>(0x80 | (cp & 0x3f)), k = 4;
        }
        for (int i = 0; i < k; ++i)
            if (const char *why = put_char(u[i])) return why;
        return nullptr;
    };
    // A string taken the long way is complete: its length goes in front of
    // its bytes.
    auto close_string = [&]() {
        size_t len = static_cast<size_t>(o - r->out) - r->str_start;
        unsigned char head[24];
        size_t k = put_length(head, len);
        if (!ensure(k)) return false;
        unsigned char *at = r->out + r->str_start;
        std::memmove(at + k, at, len);
        std::memcpy(at, head, k);
        o += k;
        return true;
    };

#define REFUSE(why)                      \
    do {                                 \
        r->reason = why;                 \
        r->where = r->offset + static_cast<uint64_t>(b - p); \
        return leave(outcome::refused);  \
    } while (0)
#define NEED(k)                                          \
    do {                                                 \
        if (!ensure(k)) return leave(outcome::no_memory); \
    } while (0)
#define DONE()                                                \
    do {                                                      \
        if (!value_done()) return leave(outcome::sink_failed); \
    } while (0)
#define PUT(expr)                                              \
    do {                                                       \
        if (const char *why = (expr)) {                        \
            if (!*why) return leave(outcome::no_memory);       \
            REFUSE(why);                                       \
        }                                                      \
    } while (0)
#define CLOSE_CONTAINER() \
    do {                  \
        ++b;              \
        --r->depth;       \
        NEED(1);          \
        *o++ = 'e';       \
        DONE();           \
    } while (0)

    while (b < end) {
        unsigned char c = *b;
        switch (st) {
        case after: {
            unsigned char open = r->stack[r->depth - 1];
            if (c == ',') {
                st = open == '[' ? value : key;
                ++b;
                if (b < end && *b == ' ') ++b;  // trepix's separator, at once
                continue;
            }
            if (c == (open == '[' ? ']' : '}')) {
                CLOSE_CONTAINER();
                continue;
            }
            if (is_space(c)) goto space;
            REFUSE(open == '[' ? "expected ',' or ']'" : "expected ',' or '}'");
        }

        case colon:
            if (c == ':') {
                st = value;
                ++b;
                if (b < end && *b == ' ') ++b;
                continue;
            }
            if (is_space(c)) goto space;
            REFUSE("expected ':'");

        case key:
        case key_or_close:
            if (c == '"') {
                r->is_key = true;
                if (r->keep_key_places &&
                    !r->note_key(static_cast<uint64_t>(o - r->out), r->offset + static_cast<uint64_t>(b - p) - r->line_start + 1))
                    return leave(outcome::no_memory);
                goto string_begins;
            }
            if (c == '}' && st == key_or_close) {
                CLOSE_CONTAINER();
                continue;
            }
            if (is_space(c)) goto space;
            REFUSE(st == key ? "expected a string key" : "expected a string key or '}'");

        case between:
        case value:
        case value_or_close:
            if (is_space(c)) goto space;
            if (c == ']' && st == value_or_close) {
                CLOSE_CONTAINER();
                continue;
            }
            r->is_key = false;
            if (c == '"') goto string_begins;
            if (c == '[' || c == '{') {
                NEED(1);
                if (!r->push(c)) return leave(outcome::no_memory);
                *o++ = c == '[' ? 'l' : 'd';
                st = c == '[' ? value_or_close : key_or_close;
                ++b;
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                NEED(2);
                *o++ = 'i';
                *o++ = c;
                st = c == '-' ? minus : c == '0' ? zero : digits;
                ++b;
            } else if (c == 't' || c == 'f' || c == 'n') {
                REFUSE("true, false and null have no bencode form");
            } else {
                REFUSE("expected a value");
            }
            continue;

        space:
            ++b;
            if (c == '\n') {
                ++r->line;
                r->line_start = r->offset + static_cast<uint64_t>(b - p);
            }
            continue;

        string_begins: {
            // Most strings hold neither an escape nor a byte from 0x80 up,
            // and end in the same piece: their length is known before
            // their bytes are written.
            const unsigned char *s = b + 1, *q = plain_end(s, end);
            size_t len = static_cast<size_t>(q - s);
            bool whole = q < end && *q == '"';
            bool hexed = len >= 2 && s[0] == '0' && s[1] == 'x';
            if (whole && !hexed) {
                NEED(len + 40);
                o += put_length(o, len);
                if (len <= 16 && end - s >= 16)
                    std::memcpy(o, s, 16);  // a fixed size, so no call
                else
                    std::memcpy(o, s, len);
                o += len;
                b = q + 1;
            } else if (whole && len % 2 == 0) {
                size_t bytes = (len - 2) / 2;
                NEED(bytes + 24);
                size_t k = put_length(o, bytes);
                whole = decode_hex(s + 2, bytes, o + k) == bytes;
                if (whole) {
                    o += k + bytes;
                    b = q + 1;
                }
            } else {
                whole = false;
            }
            if (whole) {
                if (r->is_key) {
                    st = colon;
                } else {
                    DONE();
                }
                continue;
            }
            // The long way, which finds where it goes wrong. Its form is
            // known already unless an escape may make its first two
            // characters.
            r->str_start = static_cast<size_t>(o - r->out);
            r->nibble = -1;
            st = in_string;
            if (hexed) {
                r->str_form = hex;
                b = s + 2;
            } else if (len >= 2 || (len == 1 && s[0] != '0') || (len == 0 && q < end && *q >= 0x80)) {
                r->str_form = text;
                b = s;
            } else {
                r->str_form = undecided;
                b = s;
            }
            continue;
        }

        case in_string:
            if (r->str_form == text) {
                // Runs of plain bytes, whole UTF-8 sequences and escapes of
                // one letter, without a turn of the outer loop.
                NEED(static_cast<size_t>(end - b) + 16);
                for (;;) {
                    b = copy_plain(b, end, o);
                    if (b == end) break;
                    c = *b;
                    if (c >= 0x80) {
                        const lead_rule &rule = leads.of[c];
                        if (rule.more == 0 || static_cast<size_t>(end - b) <= rule.more || !utf8_whole(b, rule)) break;
                        for (unsigned i = 0; i <= rule.more; ++i) *o++ = b[i];
                        b += rule.more + 1u;
                    } else if (c == '\\' && end - b >= 2 && short_escape.of[b[1]]) {
                        *o++ = static_cast<unsigned char>(short_escape.of[b[1]]);
                        b += 2;
                    } else {
                        break;
                    }
                }
                if (b == end) continue;
                c = *b;
            } else if (r->str_form == hex && r->nibble < 0) {
                size_t pairs = static_cast<size_t>(end - b) / 2;
                NEED(pairs);
                size_t done = decode_hex(b, pairs, o);
                o += done;
                b += 2 * done;
                if (b == end) continue;
                c = *b;
            }
            if (c == '"') {
                if (r->str_form == hex && r->nibble >= 0) REFUSE("odd number of hex digits after 0x");
                ++b;
                if (!close_string()) return leave(outcome::no_memory);
                if (r->is_key) {
                    st = colon;
                } else {
                    DONE();
                }
            } else if (c == '\\') {
                st = escape;
                ++b;
            } else if (c < 0x20) {
                REFUSE("control character in a string");
            } else if (c < 0x80 || r->str_form == hex) {
                PUT(put_char(c));
                ++b;
            } else {
                const lead_rule &rule = leads.of[c];
                if (rule.more == 0) REFUSE("invalid UTF-8");
                PUT(put_char(c));
                ++b;
                r->utf8_left = rule.more;
                r->utf8_lo = rule.lo;
                r->utf8_hi = rule.hi;
                st = in_utf8;
            }
            continue;

        case in_utf8:
            if (c < r->utf8_lo || c > r->utf8_hi) REFUSE("invalid UTF-8");
            PUT(put_char(c));
            ++b;
            r->utf8_lo = 0x80;
            r->utf8_hi = 0xbf;
            if (--r->utf8_left == 0) st = in_string;
            continue;

        case escape:
            if (c == 'u') {
                r->u_digits = 0;
                r->u_value = 0;
                st = unicode;
                ++b;
                continue;
            }
            if (!short_escape.of[c]) REFUSE("invalid escape");
            PUT(put_char(static_cast<unsigned char>(short_escape.of[c])));
            st = in_string;
            ++b;
            continue;

        case unicode: {
            unsigned char v = hex_value.of[c];
            if (v == bad) REFUSE("invalid \\u escape");
            r->u_value = r->u_value << 4 | v;
            ++r->u_digits;
            // The half of a surrogate pair that must follow is known from
            // the first digit, a lone low half from the first two.
            if (r->u_digits == 1 && r->high_surrogate && v != 0xd) REFUSE("lone surrogate");
            if (r->u_digits == 2 && ((r->u_value & 0xfc) == 0xdc) != (r->high_surrogate != 0))
                REFUSE("lone surrogate");
            if (r->u_digits == 4) {
                uint32_t cp = r->u_value;
                if (r->high_surrogate) {
                    cp = 0x10000 + ((r->high_surrogate - 0xd800) << 10) + (cp - 0xdc00);
                    r->high_surrogate = 0;
                    st = in_string;
                    PUT(put_code_point(cp));
                } else if (cp >= 0xd800 && cp <= 0xdbff) {
                    r->high_surrogate = cp;
                    st = low_backslash;
                } else {
                    st = in_string;
                    PUT(put_code_point(cp));
                }
            }
            ++b;
            continue;
        }

        case low_backslash:
            if (c != '\\') REFUSE("lone surrogate");
            st = low_u;
            ++b;
            continue;

        case low_u:
            if (c != 'u') REFUSE("lone surrogate");
            r->u_digits = 0;
            r->u_value = 0;
            st = unicode;
            ++b;
            continue;

        case minus:
            if (c == '0') REFUSE("a number that begins -0 has no bencode form");
            if (c < '1' || c > '9') REFUSE("expected a digit");
            NEED(1);
            *o++ = c;
            st = digits;
            ++b;
            continue;

        case digits: {
            // Eight digits at a time while they last.
            NEED(static_cast<size_t>(end - b) + 8);
            const unsigned char *run = b;
            for (; end - b >= 8; b += 8) {
                uint64_t w = load64(b), x = w ^ (0x30 * ones);
                if (uint64_t m = (((x & ~highs) + 0x76 * ones) | x) & highs) {
                    b += std::countr_zero(m) / 8;
                    break;
                }
            }
            while (b < end && *b >= '0' && *b <= '9') ++b;
            std::memcpy(o, run, static_cast<size_t>(b - run));
            o += b - run;
            if (b == end) continue;
            c = *b;
        }
            [[fallthrough]];
        case zero:
            if (c >= '0' && c <= '9') REFUSE("leading zero in a number");
            if (c == '.' || c == 'e' || c == 'E') REFUSE("a number with a fraction or an exponent has no bencode form");
            // The number ended at the byte before this one, which is read
            // again in the state after the number.
            NEED(1);
            *o++ = 'e';
            DONE();
            continue;
        }
    }
    r->offset += n;
    return leave(outcome::ok);
#undef REFUSE
#undef NEED
#undef DONE
#undef PUT
#undef CLOSE_CONTAINER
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
    r->reason = "unexpected end of input";
    r->where = r->offset;
    return outcome::refused;
}

}  // namespace untrepix
