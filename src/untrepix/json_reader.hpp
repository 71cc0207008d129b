// SPDX-License-Identifier: BSD-2-Clause
// JSON texts to bencode, as the bytes arrive: the way back from trepix's
// lines. A reader takes its input in pieces of any size, keeps its place
// between them (inside a string, an escape, a UTF-8 sequence or a number
// too), and hands over the bencoding of each value as soon as its last
// byte has come. Nesting is kept on an explicit stack, never on the
// machine's, and what it holds is the bencoding of the current value and
// that stack, never the input.
//
// The mapping inverts the text form: an integer literal becomes i...e with
// its exact digits; a string that begins with "0x" (after unescaping) the
// bytes of its hex digits; any other string its UTF-8; an array l...e; an
// object d...e with its members in the order given, or sorted when asked. true, false, null, a
// fraction or exponent, -0, a lone surrogate and invalid UTF-8 are refused,
// with the reason and the line and column of the first byte that cannot be
// accepted.
#ifndef UNTREPIX_JSON_READER_HPP
#define UNTREPIX_JSON_READER_HPP

#include <cstddef>
#include <cstdint>

namespace untrepix {

// Takes the bencoding of one value; returns 0, or -1 to stop (a failed
// write).
using value_sink = int (*)(void *context, const unsigned char *bytes, size_t n);

enum class outcome { ok, invalid, no_memory, sink_failed };

struct json_reader;

// sort_keys: each value is written with every dictionary's pairs in raw
// byte order of their keys, as BEP 3 asks, and a value with a repeated key
// in a dictionary is refused at the first such key in input order, once
// the value has been read to its end. Null when memory ran out.
json_reader *json_reader_new(bool sort_keys = false);
void json_reader_free(json_reader *r);

// The next piece of the input. Values that it completes go to sink in
// order; after any outcome but ok the reader takes nothing more.
outcome json_reader_feed(json_reader *r, const unsigned char *data, size_t n, value_sink sink,
                         void *context);

// The end of the input: a number at the top level ends here; anything else
// unfinished is refused.
outcome json_reader_finish(json_reader *r, value_sink sink, void *context);

// Why the input was refused, and where: line from 1 (only LF ends a line),
// column from 1 in bytes.
struct refusal {
    const char *reason;
    uint64_t line, column;
};
refusal json_reader_refusal(const json_reader *r);

}  // namespace untrepix

#endif
