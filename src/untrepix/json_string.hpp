// SPDX-License-Identifier: BSD-2-Clause
// The string part of untrepix's JSON reader, a reader of its own: it takes
// a string's content from its opening quote to its closing one and writes
// its bencoding, a length and the bytes, where its output cursor stands.
// Between pieces of the input it keeps its own state, so that it can be
// resumed with the next piece: the string's form, a hex digit waiting for
// its pair, and a character that the end of a piece cut (a UTF-8 sequence
// or an escape, at most the 12 bytes of a surrogate pair written as two \u
// escapes), which is kept and read again, whole, with the next piece, so
// that no state lives inside a character.
//
// A string that begins with "0x" (after unescaping) stands for the bytes
// of its hex digits; any other string for its UTF-8.
#ifndef UNTREPIX_JSON_STRING_HPP
#define UNTREPIX_JSON_STRING_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "json_output.hpp"
#include "json_refusals.hpp"
#include "json_runs.hpp"
#include "rules/text_form.hpp"
#include "rules/utf8.hpp"

namespace untrepix::json_string {

// A string's form, which its first two characters decide: hex after "0x".
enum form : uint8_t { undecided, text, hex };

// The longest character a piece can cut: "\ud83d\ude00".
constexpr unsigned longest_char = 12;

struct state {
    size_t start = 0;  // where the string's bytes begin in the output
    form str_form = undecided;
    int nibble = -1;  // in hex, the high half of a byte waiting for its low one
    // A character that the end of a piece cut: its bytes so far, and the
    // offset of the first in the input.
    unsigned char kept[longest_char];
    unsigned kept_len = 0;
    uint64_t kept_at = 0;
    // After a refusal: why, and the offset in the input of the byte refused.
    why reason = why::cut_short;
    uint64_t refused_at = 0;
};

// What a call found: the string done (past its closing quote, its len bytes
// ending at the cursor, after their length), more input needed, a refusal
// (why and where in the state), or no memory for the output. Two words, so
// that it comes back in registers.
struct step {
    enum kind_t : uint8_t { done, more, refused, no_memory } kind;
    size_t len = 0;
};

// Takes the string further with the piece from b to end, whose first byte
// is at offset b_at of the input: to past its closing quote, or to the end
// of the piece. A string that began in an earlier piece goes on with the
// state that the last call left.
step resume(state &s, const unsigned char *&b, const unsigned char *end, cursor &out, uint64_t b_at);

// At a string's opening quote at b. Most strings hold no escape and no
// byte that is wrong, and end in the same piece: their length is known
// before their bytes are written, and they are done here. The others are
// set going for resume, which finds where one goes wrong: b is left at
// their content, and the answer is more.
[[gnu::always_inline]] inline step begin(state &s, const unsigned char *&b, const unsigned char *end, cursor &out) {
    const unsigned char *c = b + 1, *q = runs::plain_end(c, end);
    // UTF-8 goes out as it stands, so whole sequences between the runs
    // leave the length known as well.
    while (q < end && *q >= 0x80) {
        size_t n = qdl::utf8::sequence_length(q, static_cast<size_t>(end - q));
        if (n == 0) break;
        q = runs::plain_end(q + n, end);
    }
    size_t len = static_cast<size_t>(q - c);
    bool whole = q < end && *q == '"';
    bool hexed = qdl::text_form::starts_hex(c, len);
    if (whole && !hexed) {
        if (!out.ensure(len + 40)) return {step::no_memory};
        unsigned char *to = out.o;  // a local, which the copy cannot alias
        to += runs::put_length(to, len);
        if (len <= 16 && end - c >= 16)
            std::memcpy(to, c, 16);  // a fixed size, so no call
        else
            std::memcpy(to, c, len);
        out.o = to + len;
        b = q + 1;
        return {step::done, len};
    }
    if (whole && len % 2 == 0) {
        size_t bytes = (len - 2) / 2;
        if (!out.ensure(bytes + 24)) return {step::no_memory};
        unsigned char *to = out.o;
        size_t k = runs::put_length(to, bytes);
        if (runs::decode_hex(c + 2, bytes, to + k) == bytes) {
            out.o = to + k + bytes;
            b = q + 1;
            return {step::done, bytes};
        }
    }
    // The form is known already unless an escape or the end of the piece
    // may still make the first two characters.
    s.start = out.offset();
    s.nibble = -1;
    b = c;
    if (hexed) {
        s.str_form = hex;
        b = c + 2;
    } else if (len >= 2 || (len == 1 && c[0] != qdl::text_form::hex_prefix[0]) || (len == 0 && q < end && *q >= 0x80)) {
        s.str_form = text;
    } else {
        s.str_form = undecided;
    }
    return {step::more};
}

}  // namespace untrepix::json_string

#endif
