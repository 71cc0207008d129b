// SPDX-License-Identifier: BSD-2-Clause
// Feeds arbitrary bytes to the JSON reader and checks what it promises:
// nothing crashes; the input read in three pieces gives the values, the
// outcome and the place of a refusal that it gives read whole; every value
// it writes is one valid bencoded value; and that value's text, as the
// library prints it, reads back to the same bytes. Sorting, the reader
// gives, in pieces as whole, each value as the library's sorting writer
// writes it, until the first value with a repeated key, which is refused
// at a key's opening quote, and otherwise ends as it does without sorting.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "json_reader.hpp"
#include "quandrel.h"
#include "write_tokens.hpp"

namespace {

[[noreturn]] void broken(const char *what) {
    fprintf(stderr, "contract broken: %s\n", what);
    abort();
}

int collect(void *context, const unsigned char *bytes, size_t n) {
    static_cast<std::vector<std::string> *>(context)->emplace_back(reinterpret_cast<const char *>(bytes), n);
    return 0;
}

struct run {
    std::vector<std::string> values;
    untrepix::outcome result;
    untrepix::refusal why;
};

run convert(const uint8_t *data, size_t len, const std::vector<size_t> &ends, bool sort_keys = false) {
    run r{{}, untrepix::outcome::ok, {nullptr, 0, 0}};
    untrepix::json_reader *reader = untrepix::json_reader_new(sort_keys);
    if (!reader) broken("no reader");
    size_t from = 0;
    for (size_t upto : ends) {
        if (r.result != untrepix::outcome::ok) break;
        r.result = untrepix::json_reader_feed(reader, data + from, upto - from, collect, &r.values);
        from = upto;
    }
    if (r.result == untrepix::outcome::ok && from == len) r.result = untrepix::json_reader_finish(reader, collect, &r.values);
    if (r.result == untrepix::outcome::invalid) r.why = untrepix::json_reader_refusal(reader);
    untrepix::json_reader_free(reader);
    return r;
}

// Whether two runs end alike: with the same outcome, and a refusal at the
// same place for the same reason.
bool same_end(const run &a, const run &b) {
    if (a.result != b.result) return false;
    return a.result != untrepix::outcome::invalid ||
           (a.why.line == b.why.line && a.why.column == b.why.column && strcmp(a.why.reason, b.why.reason) == 0);
}

// The byte at a line and column of the input, or -1 past it.
int byte_at(const uint8_t *data, size_t len, uint64_t line, uint64_t column) {
    size_t at = 0;
    for (uint64_t l = 1; l < line && at < len; ++at)
        if (data[at] == '\n') ++l;
    return column >= 1 && at + column - 1 < len ? data[at + column - 1] : -1;
}

void check_sorted(const uint8_t *data, size_t len, const run &plain, size_t cut1, size_t cut2) {
    run whole = convert(data, len, {len}, true), pieces = convert(data, len, {cut1, cut2, len}, true);
    if (pieces.values != whole.values || !same_end(pieces, whole)) broken("sorted pieces differ from one piece");
    qdl_writer *w = qdl_writer_new(QDL_WRITE_SORT_KEYS);
    if (!w) broken("no writer");
    size_t i = 0;
    bool repeat = false;
    for (; i < plain.values.size() && !repeat; ++i) {
        uint64_t off = 0;
        int32_t error = 0;
        qdl_value *v = qdl_decode2(plain.values[i].data(), plain.values[i].size(), &off, &error);
        if (!v) broken("a value written is not one bencoded value");
        qdl_writer_reset(w);
        int32_t e = write_tokens(w, v);
        qdl_free(v);
        uint64_t n;
        const unsigned char *bytes = qdl_writer_data(w, &n);
        if (e == QDL_ERR_DUPLICATE) {
            repeat = true;
            if (whole.values.size() != i) broken("sorted values go on past a repeated key");
        } else if (e != 0 || i >= whole.values.size() ||
                   whole.values[i] != std::string(reinterpret_cast<const char *>(bytes), n)) {
            broken("a sorted value is not as the sorting writer writes it");
        }
    }
    qdl_writer_free(w);
    if (!repeat) {
        if (whole.values.size() != plain.values.size() || !same_end(whole, plain))
            broken("sorting ends otherwise than without it");
    } else if (whole.result != untrepix::outcome::invalid ||
               strcmp(whole.why.reason, "a repeated key cannot be sorted") != 0 ||
               byte_at(data, len, whole.why.line, whole.why.column) != '"') {
        broken("a repeated key is not refused at a key");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t len) {
    run whole = convert(data, len, {len});
    size_t cut1 = len ? data[0] % (len + 1) : 0;
    size_t cut2 = len > 1 ? cut1 + data[1] % (len - cut1 + 1) : len;
    run pieces = convert(data, len, {cut1, cut2, len});
    if (pieces.values != whole.values || pieces.result != whole.result) broken("pieces differ from one piece");
    if (!same_end(pieces, whole)) broken("pieces are refused elsewhere than one piece");

    for (const std::string &bytes : whole.values) {
        uint64_t off = 0;
        int32_t error = 0;
        qdl_value *v = qdl_decode2(bytes.data(), bytes.size(), &off, &error);
        if (!v || off != bytes.size()) broken("a value written is not one bencoded value");
        char *text = qdl_print(v);
        qdl_free(v);
        if (!text) broken("print failed");
        run back = convert(reinterpret_cast<const uint8_t *>(text), strlen(text), {strlen(text)});
        free(text);
        if (back.result != untrepix::outcome::ok || back.values.size() != 1 || back.values[0] != bytes)
            broken("the text of a value written does not read back to it");
    }
    check_sorted(data, len, whole, cut1, cut2);
    return 0;
}
