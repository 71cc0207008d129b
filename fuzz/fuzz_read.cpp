// SPDX-License-Identifier: BSD-2-Clause
// The calls that read a value's parts, on arbitrary bytes and at arbitrary
// positions, and the writer on what they read:
// no position, whatever it is, makes a call read outside the value (the
// spare bytes after it are poisoned under AddressSanitizer) or answer a
// position outside it;
// walking the value from its start gives sub-values whose spans tile their
// containers, whose copies are their exact bytes, and which qdl_list_at
// and qdl_dict_get (first key wins) find again;
// the writer gives the bytes back through qdl_write_value, and with sorted
// keys a value that qdl_check_canonical accepts, unless a key repeats.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quandrel.h"
#include "sorted_reference.hpp"
#include "write_tokens.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#endif
#endif
#ifndef POISON
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

[[noreturn]] void broken(const char *what) {
    fprintf(stderr, "contract broken: %s\n", what);
    abort();
}

// Every reading call at pos; the answers must stay inside the value.
void probe(const qdl_value *v, uint64_t len, uint64_t pos) {
    uint64_t n, bad;
    int64_t i;
    qdl_type(v, pos);
    qdl_int64(v, pos, &i);
    if (const char *d = qdl_int_digits(v, pos, &n); d && pos + 2 + n > len) broken("digits outside");
    if (qdl_str(v, pos, &n) && n > len) broken("string outside");
    qdl_count(v, pos);
    for (uint64_t p : {qdl_first(v, pos), qdl_next(v, pos), qdl_list_at(v, pos, 1),
                       qdl_dict_get(v, pos, "a", 1), qdl_dict_get(v, pos, nullptr, 0)})
        if (p != QDL_NONE && p >= len) broken("a position outside the value");
    uint64_t span = qdl_span(v, pos);
    if (span != 0 && (pos >= len || span > len - pos)) broken("span outside");
    qdl_check_canonical(v, pos, &bad);
}

// Which items of a container are looked up by their index or key: all of
// the first 256, then one in 64, so that a long container costs its length
// and not its square.
bool looked_up(uint64_t item) { return item < 256 || item % 64 == 0; }

// The sub-value at pos, reached by walking, against every call that finds
// its parts.
void check_walked(const qdl_value *v, const unsigned char *bytes, uint64_t pos) {
    uint64_t span = qdl_span(v, pos);
    if (span == 0) broken("a walked position has no span");
    qdl_value *copy = qdl_value_sub(v, pos);
    uint64_t n;
    if (!copy) broken("no copy");
    const unsigned char *b = qdl_bytes(copy, &n);
    if (n != span || std::memcmp(b, bytes + pos, n) != 0) broken("the copy is not the span");
    qdl_free(copy);
    int kind = qdl_type(v, pos);
    if (kind != QDL_LIST && kind != QDL_DICT) return;
    uint64_t items = 0, end = pos + 1;
    std::set<std::string> keys;
    for (uint64_t c = qdl_first(v, pos); c != QDL_NONE; c = qdl_next(v, c), ++items) {
        if (c != end) broken("children do not tile their container");
        end = c + qdl_span(v, c);
        // Each lookup passes the items before it, so only some are looked
        // up in a long container, which would otherwise cost its square.
        // Every key is kept, to tell a first one from a repeat.
        if (kind == QDL_LIST && looked_up(items) && qdl_list_at(v, pos, items) != c) broken("list_at");
        if (kind == QDL_DICT && items % 2 == 0) {
            const unsigned char *k = qdl_str(v, c, &n);
            bool first = keys.emplace(reinterpret_cast<const char *>(k), n).second;
            if (first && looked_up(items) && qdl_dict_get(v, pos, k, n) != qdl_next(v, c)) broken("dict_get");
        }
    }
    if (end + 1 != pos + span) broken("children do not end where the container does");
    if (qdl_count(v, pos) != (kind == QDL_DICT ? items / 2 : items)) broken("count");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    uint64_t off = 0;
    int32_t error = 0;
    qdl_value *v = qdl_decode2(data, size, &off, &error);
    if (!v) return 0;
    uint64_t len;
    const unsigned char *bytes = qdl_bytes(v, &len);
    POISON(bytes + len, 32);
    // Every position of a small value. A call at a position may pass most
    // of the value, so of a large one only the first and last 2048 and
    // about 1024 between them, at an odd stride that meets every alignment.
    constexpr uint64_t ends = 2048;
    const uint64_t stride = len > 2 * ends ? (len / 1024) | 1 : 1;
    for (uint64_t pos = 0; pos <= len + 1; ++pos) {
        if (pos >= ends && pos + ends < len && pos % stride != 0) continue;
        probe(v, len, pos);
    }
    // Positions of any size, from the bytes after the value.
    for (size_t at = off; at + 8 <= size; at += 8) {
        uint64_t pos;
        std::memcpy(&pos, data + at, 8);
        probe(v, len, pos);
    }
    // Every sub-value, reached by walking with an explicit stack. Checking
    // one passes all its bytes, so the nested containers of a deep value
    // would cost its length times its depth: the checks stop once they
    // have passed the value's bytes 64 times over.
    std::vector<uint64_t> todo = {0};
    uint64_t budget = 64 * len;
    while (!todo.empty()) {
        uint64_t pos = todo.back();
        todo.pop_back();
        uint64_t span = qdl_span(v, pos);
        if (span > budget) break;
        budget -= span;
        check_walked(v, bytes, pos);
        for (uint64_t c = qdl_first(v, pos); c != QDL_NONE; c = qdl_next(v, c)) todo.push_back(c);
    }
    UNPOISON(bytes + len, 32);

    qdl_writer *w = qdl_writer_new(0);
    if (!w || qdl_write_value(w, v, 0) != 0) broken("write_value");
    uint64_t n;
    const unsigned char *out = qdl_writer_data(w, &n);
    if (n != len || std::memcmp(out, bytes, n) != 0) broken("write_value changed the bytes");
    qdl_writer_free(w);

    w = qdl_writer_new(QDL_WRITE_SORT_KEYS);
    if (!w) broken("no writer");
    int32_t e = write_tokens(w, v);
    // The reference costs the bytes times the depth.
    std::optional<std::string> reference;
    const bool referenced = len <= 16384;
    if (referenced) reference = sorted_reference(v);
    if (e == 0) {
        out = qdl_writer_data(w, &n);
        qdl_value *sorted = qdl_decode2(out, n, &off, &error);
        uint64_t bad;
        if (!sorted || off != len || qdl_check_canonical(sorted, 0, &bad) != 0) broken("sorted keys");
        qdl_free(sorted);
        if (referenced && (!reference || *reference != std::string_view(reinterpret_cast<const char *>(out), n)))
            broken("sorted keys differ from the reference");
    } else if (e != QDL_ERR_DUPLICATE) {
        broken("sorting refused a value without a repeated key");
    } else if (referenced && reference) {
        broken("sorting found a repeated key that the reference does not");
    }
    qdl_writer_free(w);
    qdl_free(v);
    return 0;
}
