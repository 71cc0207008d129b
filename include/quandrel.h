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
 * Text form (qdl_print): one line, safe on a terminal, and valid JSON
 * whenever every byte string of the value is valid UTF-8.
 *   integer     its digits
 *   string      "..." with \" \\ \b \t \n \f \r; other bytes below 0x20 and
 *               0x7f as \u00xx; well-formed UTF-8 copied, except U+0080 to
 *               U+009F as \u0080..\u009f; any byte outside a well-formed
 *               UTF-8 sequence as \xhh (hex digits always lower case)
 *   list        [a, b]      empty: []
 *   dictionary  {"k": v, "k2": w}   empty: {}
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
 * data[len] and never writes to the bytes; data may be null when len is 0.
 * The returned value holds its own copy of what it needs, so the buffer may
 * change or go away afterwards.
 *
 * Success: returns the value; *off = the number of bytes it occupies,
 *   0 < *off <= len. Bytes after it are not looked at; *error is untouched.
 * Failure: returns null and sets *error:
 *   QDL_ERR_INCOMPLETE  exactly when the len bytes are a proper beginning of
 *                       some valid value (len == 0 included). *off is then a
 *                       lower bound on the size of the whole value, > len:
 *                       len + 1 in general, more when the announced length of
 *                       a string, or the containers still open, say so.
 *   QDL_ERR_INVALID     otherwise. *off is the offset of the first byte that
 *                       no valid value can have at that place (the length of
 *                       the longest beginning that could still be valid), so
 *                       *off < len.
 *   QDL_ERR_NOMEM       an allocation failed; nothing is leaked. *off is 0.
 * Cost: linear in the number of tokens; a string's bytes are skipped by its
 * length when finding that a value is incomplete, and copied once otherwise.
 */
QDL_API qdl_value *qdl_decode2(const void *data, uint64_t len, uint64_t *off,
                               int32_t *error);

/*
 * Render value in the text form above. Returns a new NUL-terminated string,
 * to be released with free(), or null when memory is exhausted. The text
 * holds no NUL, newline or other control byte. value must not be null.
 */
QDL_API char *qdl_print(const qdl_value *value);

/* Release value and everything it holds. Null is allowed and ignored. */
QDL_API void qdl_free(qdl_value *value);

/*
 * Checking a value that arrives in pieces.
 *
 * qdl_decode2 looks at the bytes afresh on every call, so decoding a large
 * value again after every small read costs time in the square of its size.
 * A scanner checks the same grammar without building anything and keeps its
 * place: each call goes on from where the last one stopped, so the bytes of
 * a value are looked at once however many pieces they come in. It answers
 * like qdl_decode2 (0 for a complete value, *off its size), then the caller
 * decodes the value with qdl_decode2. A qdl_decoder (below) builds the value
 * in that same single pass instead.
 *
 * Between calls for one value the bytes already passed must stay the same
 * (the buffer may move) and len may only grow. After any answer other than
 * QDL_ERR_INCOMPLETE, or to start on another value, call qdl_scanner_reset.
 * A scanner is owned by one thread at a time; null from qdl_scanner_new
 * means memory is exhausted.
 */
typedef struct qdl_scanner qdl_scanner;
QDL_API qdl_scanner *qdl_scanner_new(void);
QDL_API int32_t qdl_scan(qdl_scanner *scanner, const void *data, uint64_t len, uint64_t *off);
QDL_API void qdl_scanner_reset(qdl_scanner *scanner);
QDL_API void qdl_scanner_free(qdl_scanner *scanner);

/*
 * Decoding a value that arrives in pieces.
 *
 * A decoder keeps its place and what it has found so far, so that each call
 * goes on from where the last one stopped and builds the value as its bytes
 * come. qdl_decode_more answers exactly as qdl_decode2 would for data[0..len):
 * the same value, *off and *error. After any answer other than
 * QDL_ERR_INCOMPLETE the decoder starts afresh on its next call.
 *
 * Between calls for one value the bytes already passed must stay the same
 * (the buffer may move) and len may only grow; qdl_decoder_reset abandons
 * a value part way and gives back the memory held for it. A decoder is
 * owned by one thread at a time; null from qdl_decoder_new means memory is
 * exhausted.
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
