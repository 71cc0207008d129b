/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * quandrel.h - decode and render bencoded values.
 *
 * libquandrel decodes one bencoded value at a time from a byte buffer and
 * renders a decoded value as a single line of text. It is written in C++ but
 * exposes a plain C interface. It keeps no global state: different values may
 * be used from different threads at once. No call ever throws, aborts or
 * writes to any stream.
 *
 * Grammar (strict, with lenient key order):
 *   integer     i [-] digits e      digits: "0", or 1-9 then any digits;
 *                                   "-0", leading zeros, "+" and "ie" are
 *                                   invalid; no size limit, digits kept exact
 *   byte string length ":" bytes    length: "0" or 1-9 then digits, must fit
 *                                   in 64 bits; the bytes may be anything
 *   list        l value... e
 *   dictionary  d (string value)... e
 *                                   keys must be byte strings; any order and
 *                                   repeats are accepted and kept as given
 *   Nesting depth is unlimited; no operation recurses on the machine stack.
 *
 * Text form (qdl_print): one line of JSON in valid UTF-8 (RFC 8259, and
 * I-JSON's rules on characters: no surrogate, no noncharacter), safe on a
 * terminal, from which the exact bytes can be had again.
 *   integer     its digits, however many
 *   string      in double quotes, in one of two forms for the whole string:
 *               text  when the bytes are well-formed UTF-8 (shortest form,
 *                     no surrogate, at most U+10FFFF) with no control
 *                     character but TAB, LF and CR (none of U+0000..U+001F
 *                     otherwise, U+007F, U+0080..U+009F), no noncharacter
 *                     (U+FDD0..U+FDEF, U+xFFFE, U+xFFFF), and do not begin
 *                     with "0x". Printed as they are but for \" \\ \t \n \r
 *                     and \u2028 \u2029 \u202a..\u202e \u2066..\u2069, so
 *                     that no editor breaks the line and no terminal
 *                     reorders it. The empty string is text.
 *               hex   otherwise: "0x" and two lower-case hex digits a byte.
 *               The bytes back from a parsed string: the hex after a
 *               leading "0x", or else the string's UTF-8.
 *   list        [a, b]      empty: []
 *   dictionary  {"k": v, "k2": w}   empty: {}; keys in input order, repeats
 *               kept (I-JSON asks for unique keys; the data may not have
 *               them)
 */
#ifndef QUANDREL_H
#define QUANDREL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QDL_API __attribute__((visibility("default")))
#else
#define QDL_API
#endif

/*
 * The version of this header. qdl_version() tells the version of the
 * library actually loaded, which may be another with the same major
 * number: QDL_VERSION_MAJOR << 16 | QDL_VERSION_MINOR << 8 | QDL_VERSION_PATCH.
 */
#define QDL_VERSION_MAJOR 1
#define QDL_VERSION_MINOR 0
#define QDL_VERSION_PATCH 0
#define QDL_VERSION ((QDL_VERSION_MAJOR << 16) | (QDL_VERSION_MINOR << 8) | QDL_VERSION_PATCH)
QDL_API uint32_t qdl_version(void);

/* A decoded value. Opaque; owned by the caller until qdl_free. */
typedef struct qdl_value qdl_value;

/* Error codes stored by qdl_decode2. */
enum {
    QDL_ERR_INVALID = 1,    /* the bytes cannot begin a valid value */
    QDL_ERR_INCOMPLETE = 2, /* the bytes end before the value does */
    QDL_ERR_NOMEM = 3       /* an allocation failed */
};

/*
 * Decode exactly one value starting at data[0]. Reads no byte at or past
 * data[len] and never writes to the bytes. The returned value holds its own
 * copy of what it needs, so the buffer may change or go away afterwards.
 * Null: data may be null when len is 0 (the answer is then
 * QDL_ERR_INCOMPLETE); off and error must not be null.
 *
 * Success: returns the value; *off = the number of bytes it occupies,
 *   0 < *off <= len. Bytes after it are not looked at; *error is untouched.
 * Failure: returns null and sets *error:
 *   QDL_ERR_INCOMPLETE  exactly when the len bytes are a proper beginning of
 *                       some valid value (len == 0 included). *off is then
 *                       the least length at which the answer can change:
 *                       len + 1, or, while the payload of a string whose
 *                       length has been announced is still to come, the end
 *                       of that payload ("5:ab" gives 7; a sum past
 *                       UINT64_MAX gives UINT64_MAX). The closing bytes that
 *                       open containers still owe never count, since the
 *                       next byte may be invalid: a caller that waits for
 *                       *off bytes before it decodes again learns of every
 *                       error at the byte that decides it.
 *   QDL_ERR_INVALID     otherwise. *off is the offset of the first byte that
 *                       no valid value can have at that place (the length of
 *                       the longest beginning that could still be valid), so
 *                       *off < len.
 *   QDL_ERR_NOMEM       an allocation failed; nothing is leaked. *off is 0.
 * Cost: linear in the number of tokens; a string's bytes are skipped by its
 * length when finding that a value is incomplete, and copied once otherwise.
 * Memory: the value holds its bytes and a few words, nothing per token.
 * Decoding again after every read costs time in the square of the value's
 * size; a qdl_decoder (below) does not.
 */
QDL_API qdl_value *qdl_decode2(const void *data, uint64_t len, uint64_t *off,
                               int32_t *error);

/*
 * Render value in the text form above. Returns a new NUL-terminated string,
 * to be released with free(), or null when memory is exhausted. The text
 * holds no NUL, newline or other control byte.
 * Null: value must not be null.
 * Cost: linear in the size of the value; one allocation for the text, and
 * one more for a value nested more than 32768 deep.
 * Where the machine has AVX2 (x86-64), strings are scanned and written 32
 * bytes at a time, with the same result as the portable code; setting
 * QUANDREL_PORTABLE=1 in the environment before the first call keeps to the
 * portable code.
 */
QDL_API char *qdl_print(const qdl_value *value);

/* Release value and everything it holds. Null: allowed, and ignored. */
QDL_API void qdl_free(qdl_value *value);

/*
 * Decoding a value that arrives in pieces.
 *
 * A decoder keeps its place and what it has found so far, inside a long
 * integer too, so that each call goes on from where the last one stopped
 * and builds the value as its bytes come: the bytes of a value are looked
 * at once however many pieces they come in. qdl_decode_more answers
 * exactly as qdl_decode2 would for data[0..len): the same value, *off and
 * *error. After any answer other than QDL_ERR_INCOMPLETE the decoder
 * starts afresh on its next call.
 *
 * Between calls for one value the bytes already passed must stay the same
 * (the buffer may move) and len may only grow; qdl_decoder_reset abandons
 * a value part way and gives back the memory held for it. A decoder is
 * owned by one thread at a time.
 * Null: qdl_decoder_new returns null when memory is exhausted. The decoder
 * passed to qdl_decode_more and qdl_decoder_reset must not be null;
 * qdl_decoder_free takes null and ignores it. In qdl_decode_more, data
 * may be null when len is 0, and off and error must not be null, as in
 * qdl_decode2.
 */
typedef struct qdl_decoder qdl_decoder;
QDL_API qdl_decoder *qdl_decoder_new(void);
QDL_API qdl_value *qdl_decode_more(qdl_decoder *decoder, const void *data, uint64_t len,
                                   uint64_t *off, int32_t *error);
QDL_API void qdl_decoder_reset(qdl_decoder *decoder);
QDL_API void qdl_decoder_free(qdl_decoder *decoder);

#ifdef __cplusplus
}
#endif

#endif /* QUANDREL_H */
