// SPDX-License-Identifier: BSD-2-Clause
// Feeds arbitrary bytes to the JSON reader and checks what it promises:
// nothing crashes; the input read in three pieces gives the values, the
// outcome and the place of a refusal that it gives read whole; every value
// it writes is one valid bencoded value; and that value's text, as the
// library prints it, reads back to the same bytes.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "json_reader.hpp"
#include "quandrel.h"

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

run convert(const uint8_t *data, size_t len, const std::vector<size_t> &ends) {
    run r{{}, untrepix::outcome::ok, {nullptr, 0, 0}};
    untrepix::json_reader *reader = untrepix::json_reader_new();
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t len) {
    run whole = convert(data, len, {len});
    size_t cut1 = len ? data[0] % (len + 1) : 0;
    size_t cut2 = len > 1 ? cut1 + data[1] % (len - cut1 + 1) : len;
    run pieces = convert(data, len, {cut1, cut2, len});
    if (pieces.values != whole.values || pieces.result != whole.result) broken("pieces differ from one piece");
    if (whole.result == untrepix::outcome::invalid &&
        (pieces.why.line != whole.why.line || pieces.why.column != whole.why.column ||
         strcmp(pieces.why.reason, whole.why.reason) != 0))
        broken("pieces are refused elsewhere than one piece");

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
    return 0;
}
