// SPDX-License-Identifier: BSD-2-Clause
// With --sort-keys, untrepix's JSON reader hands each token to the
// library's sorting writer as soon as it has read it, and the writer puts
// every dictionary's pairs in raw byte order of their keys when it ends.
// The writer refuses a repeated key when its dictionary ends and says
// which pair it was; what the reader keeps for that is where each key of
// the open dictionaries stands in the input, and its bytes, since a
// dictionary around the one that ended may hold a repeat read earlier.
#ifndef UNTREPIX_JSON_SORTED_HPP
#define UNTREPIX_JSON_SORTED_HPP

#include <cstddef>
#include <cstdint>

#include "json_output.hpp"
#include "quandrel.h"

namespace untrepix {

struct sorted_tokens {
    qdl_writer *writer = nullptr;

    // The keys of the open dictionaries in input order, one after another:
    // where each stands (its line and column), its length and its bytes.
    // Each open dictionary's keys follow its mark, which says how far back
    // the mark of the dictionary around it is; innermost is where the
    // last mark begins.
    out_buffer keys;
    size_t open_dicts = 0, innermost = 0;

    uint64_t key_line = 0, key_column = 0;  // where the key being read began

    // The first repeated key of the value being read, in input order. Once
    // one is found the writer is left as it is and the rest of the value
    // only read, so that an input that goes wrong later is refused there,
    // as it would be without sorting.
    bool repeated = false;
    uint64_t repeat_line = 0, repeat_column = 0;

    sorted_tokens() = default;
    sorted_tokens(const sorted_tokens &) = delete;
    sorted_tokens &operator=(const sorted_tokens &) = delete;
    ~sorted_tokens() { qdl_writer_free(writer); }

    // Each is false when memory ran out (the only refusal of the writer
    // that the reader's tokens can meet besides a repeated key).
    bool str(const unsigned char *bytes, size_t len, bool is_key);
    bool digits(const unsigned char *text, size_t len);
    bool open(bool dict);
    bool end(bool dict);

    // The top-level value is written: its bytes, then forgotten.
    const unsigned char *value(size_t *len) const;
    void clear();

private:
    bool place_repeat(uint64_t fault);
    bool first_repeat_in(size_t from, size_t to, uint64_t *fault) const;
};

}  // namespace untrepix

#endif
