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

#include <stddef.h>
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
#define QDL_VERSION_MINOR 3
#define QDL_VERSION_PATCH 0
#define QDL_VERSION ((QDL_VERSION_MAJOR << 16) | (QDL_VERSION_MINOR << 8) | QDL_VERSION_PATCH)
QDL_API uint32_t qdl_version(void);

/* A decoded value. Opaque; owned by the caller until qdl_free. */
typedef struct qdl_value qdl_value;

/*
 * Error codes: those that qdl_decode2 stores, then those that the calls
 * reading a value's parts and writing bencode return (since 1.1).
 */
enum {
    QDL_ERR_INVALID = 1,    /* the bytes cannot begin a valid value */
    QDL_ERR_INCOMPLETE = 2, /* the bytes end before the value does */
    QDL_ERR_NOMEM = 3,      /* an allocation failed */
    QDL_ERR_TYPE = 4,       /* not of the kind that the call needs */
    QDL_ERR_RANGE = 5,      /* an integer outside int64_t */
    QDL_ERR_STATE = 6,      /* a write that the open containers do not allow */
    QDL_ERR_UNSORTED = 7,   /* a key before the one written before it */
    QDL_ERR_DUPLICATE = 8   /* a key equal to one written before it */
};

/*
 * Decode exactly one value starting at data[0]. (The 2 is part of the name
 * that the first callers of this library were written against; there is no
 * other qdl_decode.) Reads no byte at or past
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
 * A small value's text is written in the same pass (see qdl_print).
 * Memory: the value holds its bytes and a few words, nothing per token, and
 * the text of a small value: one whose text is at most 8 KiB here and
 * 64 KiB from a qdl_decoder, and whose containers nest at most 64 deep.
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
 * Cost: a small value's text was written when it was decoded, and printing
 * it is one allocation and a copy. Any other value's text is written now:
 * linear in the size of the value; one allocation for the text, and one
 * more for a value nested more than 32768 deep.
 * Where the machine has AVX2 (x86-64), strings are scanned and written 32
 * bytes at a time, and 64 at a time where it has AVX-512 (BW and VBMI2),
 * with the same result as the portable code; setting QUANDREL_PORTABLE=1 in
 * the environment before the first decode or print keeps to the portable
 * code.
 */
QDL_API char *qdl_print(const qdl_value *value);

/*
 * As qdl_print, and *len gets the text's length in bytes, without its NUL,
 * when the text is returned: for a caller that writes the text out, which
 * then need not measure it. len may be null. (Since 1.2.)
 */
QDL_API char *qdl_print_len(const qdl_value *value, size_t *len);

/* Release value and everything it holds. Null: allowed, and ignored. */
QDL_API void qdl_free(qdl_value *value);

/*
 * Decoding a value that arrives in pieces.
 *
 * A decoder keeps its place and what it has found so far, inside a long
 * integer too, so that each call goes on from where the last one stopped
 * and builds the value as its bytes come. A small value is read again from
 * its start once its bytes have doubled, so that it gets its text in one
 * pass too; however many pieces a value comes in, decoding it reads its
 * bytes no more than three times over. A decoder holds 64 KiB for the
 * texts of small values. qdl_decode_more answers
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

/*
 * Decoding for reading (since 1.3).
 *
 * qdl_decode2 writes a small value's text as it decodes it, for a caller
 * that prints every value. A caller that reads values through their parts
 * (below) never needs that text, and qdl_parse does not write it: it
 * decodes exactly as qdl_decode2 does, with the same answers in every case
 * (the value, *off, each error and its *off), under the same rules on
 * null and the bytes. Every call on a value works on its value, and
 * qdl_print of it gives the same text as for qdl_decode2's, written when
 * it is asked for.
 * Cost: linear in the number of tokens, and on small values a fraction of
 * qdl_decode2's time (a third of it on DHT messages); its memory is the
 * value's bytes and a few words.
 */
QDL_API qdl_value *qdl_parse(const unsigned char *data, uint64_t len, uint64_t *off,
                             int32_t *error);

/*
 * As qdl_decode_more, for a decoder made by qdl_decoder_new, and without
 * the text, as qdl_parse: the same answers as qdl_decode_more, under the
 * same rules between calls. One value may be decoded by calls of either.
 */
QDL_API qdl_value *qdl_parse_more(qdl_decoder *decoder, const void *data, uint64_t len,
                                  uint64_t *off, int32_t *error);

/*
 * Why bytes were refused (since 1.3): for the bytes and the *off at which
 * qdl_decode2, qdl_parse or a decoder answered QDL_ERR_INVALID, a short
 * static English text naming what the grammar wanted at that byte: that no
 * value begins with it, a digit, no leading 0, no -0, a string length
 * within 64 bits, a string as a dictionary key, a ':' after a length or an
 * 'e' after an integer's digits. For an off at which the bytes are not
 * refused, one text that says so. It changes nothing that any other call
 * answers.
 * Null: data may be null when len is 0.
 * Cost: linear in off; reads no byte at or past data[len], nor past
 * data[off]. It decodes the off + 1 bytes again, allocating as qdl_parse
 * does, and allocates for containers nested more than 64 deep before off;
 * when an allocation fails it answers so.
 */
QDL_API const char *qdl_invalid_reason(const void *data, uint64_t len, uint64_t off);

/*
 * Reading a value's parts (since 1.1).
 *
 * A decoded value keeps exactly the bytes it was decoded from, data[0..off),
 * and these calls read inside them without decoding again and without an
 * index: a value is as small, and decodes as fast, for a program that only
 * prints it.
 *
 * Positions. A sub-value is named by the offset of its first byte in the
 * value's bytes: the value itself is at 0, so a position is also an offset
 * into the input it was decoded from. QDL_NONE means "no such sub-value".
 * Every call takes QDL_NONE, and a null value, and answers nothing (0,
 * null, QDL_NONE, QDL_ERR_TYPE), so lookups chain without checks:
 *     uint64_t name = qdl_dict_get(v, qdl_dict_get(v, 0, "info", 4), "name", 4);
 * Any other position should come from these calls for this value; a
 * position at or past the value's end answers as QDL_NONE, and no
 * position, however wrong (inside a string's bytes, inside a length),
 * makes a call read outside the value: it answers something meaningless or
 * nothing.
 *
 * Cost: no call recurses. Skipping a sub-value costs its tokens, a string
 * being skipped by its length, so qdl_count, qdl_list_at, qdl_dict_get,
 * qdl_next and qdl_span are linear in the tokens they pass, and finding
 * "name" in a torrent never touches the bytes of "pieces". Walking a list
 * with qdl_first and qdl_next costs each item once.
 * Memory: none allocates but qdl_value_sub and, for dictionaries nested
 * more than 64 deep, qdl_check_canonical.
 * Threads: the calls never change the value; any number of threads may
 * read one value at once.
 */
#define QDL_NONE UINT64_MAX

/* The kinds of value that qdl_type tells. */
enum { QDL_INTEGER = 1, QDL_STRING = 2, QDL_LIST = 3, QDL_DICT = 4 };

/* The kind of the sub-value at pos; 0 for QDL_NONE. */
QDL_API int32_t qdl_type(const qdl_value *v, uint64_t pos);

/*
 * The integer at pos: 0 and *out when it fits in int64_t, QDL_ERR_RANGE
 * when it does not (its digits are still there, below), QDL_ERR_TYPE when
 * pos is not an integer. *out is untouched on an error; out must not be
 * null.
 */
QDL_API int32_t qdl_int64(const qdl_value *v, uint64_t pos, int64_t *out);

/*
 * The integer's text as it is written, "-" included, inside the value's
 * bytes and not NUL-terminated; *len its length. Null and *len = 0 when pos
 * is not an integer. len must not be null.
 */
QDL_API const char *qdl_int_digits(const qdl_value *v, uint64_t pos, uint64_t *len);

/*
 * The string's bytes inside the value, not NUL-terminated, and not null
 * even when the string is empty; *len their count. Null and *len = 0 when
 * pos is not a string. len must not be null.
 */
QDL_API const unsigned char *qdl_str(const qdl_value *v, uint64_t pos, uint64_t *len);

/* The items of a list, the pairs of a dictionary; 0 otherwise. */
QDL_API uint64_t qdl_count(const qdl_value *v, uint64_t pos);

/*
 * A list's first item, a dictionary's first key; QDL_NONE when it is empty
 * or not a container.
 */
QDL_API uint64_t qdl_first(const qdl_value *v, uint64_t pos);

/*
 * The next sub-value in pos's container: in a list the next item; in a
 * dictionary a key's value, then the next key. QDL_NONE after the last,
 * and for the value itself.
 */
QDL_API uint64_t qdl_next(const qdl_value *v, uint64_t pos);

/* Item i (from 0) of a list; QDL_NONE when out of range or not a list. */
QDL_API uint64_t qdl_list_at(const qdl_value *v, uint64_t pos, uint64_t i);

/*
 * The value of the first pair whose key is exactly the key_len bytes at
 * key; QDL_NONE when there is none or pos is not a dictionary. key may be
 * null when key_len is 0.
 */
QDL_API uint64_t qdl_dict_get(const qdl_value *v, uint64_t pos, const void *key,
                              uint64_t key_len);

/*
 * All the value's bytes, exactly the input's; *len their count. Null and
 * *len = 0 for a null value. len must not be null.
 */
QDL_API const unsigned char *qdl_bytes(const qdl_value *v, uint64_t *len);

/*
 * How many bytes the sub-value at pos occupies, so that its exact bencoding
 * is bytes [pos, pos + span) of qdl_bytes: a torrent's info hash is the
 * SHA-1 of its info dictionary's span. 0 for QDL_NONE.
 */
QDL_API uint64_t qdl_span(const qdl_value *v, uint64_t pos);

/*
 * A new value holding a copy of the sub-value at pos, for qdl_print and
 * qdl_free; positions in it count from its own start. Null for QDL_NONE or
 * when memory is exhausted.
 */
QDL_API qdl_value *qdl_value_sub(const qdl_value *v, uint64_t pos);

/*
 * Whether every dictionary in the sub-value at pos, itself included, has
 * its keys in strictly increasing raw byte order (as memcmp, a prefix
 * before its extensions), as BEP 3 asks: 0 when it does; otherwise
 * QDL_ERR_UNSORTED or QDL_ERR_DUPLICATE with *bad = the position of the
 * first key, in input order, that is not after the key before it;
 * QDL_ERR_NOMEM when an allocation fails; QDL_ERR_TYPE for QDL_NONE. *bad
 * is set only with UNSORTED and DUPLICATE; bad must not be null.
 */
QDL_API int32_t qdl_check_canonical(const qdl_value *v, uint64_t pos, uint64_t *bad);

/* A short static English text for each error code; one text for any other. */
QDL_API const char *qdl_error_text(int32_t error);

/*
 * Writing bencode (since 1.1).
 *
 * A writer appends values to its buffer, item by item, and checks as it
 * goes that what it holds is bencode: a dictionary takes a string key, then
 * a value, in turn. Integers of any length are written from their digits.
 * Every write call returns 0, or an error and changes nothing, so the
 * caller may go on or reset:
 *   QDL_ERR_STATE      an item other than a string where a dictionary
 *                      expects a key; an end with nothing open, or after a
 *                      key without its value
 *   QDL_ERR_INVALID    integer digits that are not an integer
 *   QDL_ERR_TYPE       qdl_write_value where no valid value begins
 *   QDL_ERR_UNSORTED, QDL_ERR_DUPLICATE   under the flags below
 *   QDL_ERR_NOMEM      an allocation failed
 *
 * Flags:
 *   QDL_WRITE_CHECK_ORDER  a key that is not after the key before it in its
 *                          dictionary is refused (UNSORTED, or DUPLICATE
 *                          when it is equal), when it is written
 *   QDL_WRITE_SORT_KEYS    each dictionary's pairs are written in raw byte
 *                          order of their keys when it ends, as BEP 3 asks;
 *                          a repeated key is refused then: qdl_write_end
 *                          answers QDL_ERR_DUPLICATE and the dictionary
 *                          stays open as it was
 * qdl_write_value copies a decoded sub-value byte for byte under either
 * flag, as the exact bytes are what it is for (a torrent's info dictionary
 * kept while the rest changes).
 *
 * Null: the writer passed to any call but qdl_writer_free must not be null.
 * Threads: a writer is used by one thread at a time.
 * Cost: linear in the bytes written, plus the comparisons of sorting,
 * however deep the dictionaries that sorting reorders nest; no recursion.
 * Memory: the bytes not yet dropped, plus a few words for each open
 * container and, when sorting, for each pair of the open dictionaries and
 * of the dictionaries reordered inside the value being written; a value
 * that holds one is copied once more as its outermost level ends. Sorting
 * counts those dictionaries and their pairs in 32 bits: a value with more
 * than 2^32 - 2 of either is refused with QDL_ERR_NOMEM.
 */
typedef struct qdl_writer qdl_writer;
enum { QDL_WRITE_CHECK_ORDER = 1, QDL_WRITE_SORT_KEYS = 2 };

/* A new writer; null when memory is exhausted or flags holds anything but
 * 0 or one of the flags above. */
QDL_API qdl_writer *qdl_writer_new(uint32_t flags);

QDL_API int32_t qdl_write_int(qdl_writer *w, int64_t n);

/*
 * An integer of any length from its decimal text: "0", or an optional "-"
 * and digits with no leading zero. Anything else ("-0", "+1", "", "01")
 * is QDL_ERR_INVALID. digits may be null when len is 0.
 */
QDL_API int32_t qdl_write_int_digits(qdl_writer *w, const char *digits, uint64_t len);

/* A byte string of len bytes; bytes may be null when len is 0. */
QDL_API int32_t qdl_write_str(qdl_writer *w, const void *bytes, uint64_t len);

/* Open a list, a dictionary. */
QDL_API int32_t qdl_write_list(qdl_writer *w);
QDL_API int32_t qdl_write_dict(qdl_writer *w);

/* Close the innermost open container. */
QDL_API int32_t qdl_write_end(qdl_writer *w);

/*
 * The exact bytes of the sub-value of v at pos; a string may be a key.
 * They are checked as they are copied, at the cost of the copy: unless
 * the bytes from pos begin with one whole valid value, QDL_ERR_TYPE and
 * nothing is written (QDL_NONE, a null v, a closing 'e', a position inside
 * an integer or at a string's payload that is not a value, as position 2
 * of "4:ixye"). A position that the reading calls gave always begins a
 * value. Whether another position lies inside a string cannot be told
 * from the bytes after it, so where those happen to form a valid value
 * (position 3 of "6:xi12ey", position 1 of "10:abcdefghij"), that value is
 * what is copied: what the writer holds is bencode all the same.
 * QDL_ERR_NOMEM when the check of a deeply nested value runs out of memory.
 */
QDL_API int32_t qdl_write_value(qdl_writer *w, const qdl_value *v, uint64_t pos);

/*
 * The bytes of the complete top-level values written so far (a scalar at
 * the top, or a container whose outermost level has ended), not yet
 * dropped; *len their count. Valid until the next call on w; not null.
 */
QDL_API const unsigned char *qdl_writer_data(const qdl_writer *w, uint64_t *len);

/*
 * Forget the first n of those bytes (n at most their count; more counts as
 * all of them), so that a long stream is written out piece by piece while
 * a value is still open.
 */
QDL_API void qdl_writer_drop(qdl_writer *w, uint64_t n);

/* Back to empty, with the same flags. */
QDL_API void qdl_writer_reset(qdl_writer *w);

/*
 * Which pair was at fault when the last write call on w answered
 * QDL_ERR_UNSORTED or QDL_ERR_DUPLICATE: its place among the pairs of the
 * dictionary that refused it, counted from 0 in the order they were
 * written. Under QDL_WRITE_CHECK_ORDER, the key just refused, which is not
 * after the one before it (so its place is the count of the dictionary's
 * pairs before it). Under QDL_WRITE_SORT_KEYS, where qdl_write_end of the
 * dictionary finds the repeat, the first pair written whose key equals the
 * key of a pair written before it: the later of two equal keys, and of
 * several repeats the earliest. QDL_NONE after any other answer of a write
 * call (0 included), before any, and after qdl_writer_reset; the other
 * calls leave it as it is. (Since 1.3.)
 */
QDL_API uint64_t qdl_writer_fault(const qdl_writer *w);

/* Release the writer. Null: allowed, and ignored. */
QDL_API void qdl_writer_free(qdl_writer *w);

#ifdef __cplusplus
}
#endif

#endif /* QUANDREL_H */
