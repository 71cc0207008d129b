// SPDX-License-Identifier: BSD-2-Clause
// Feeds arbitrary bytes to the decoder and checks what it promises:
// a success covers 0 < off <= len and decodes the same from exactly off
// bytes; its text holds no control byte and no surrogate escape, and reads
// back to those bytes;
// the text that the decoder wrote as it read the value is the printer's,
// and every string writer the machine runs gives the same text both ways;
// an incomplete answer asks for at least one byte more; an invalid input
// stops at a byte whose prefix is still incomplete; and a decoder fed the
// same bytes in pieces gives the same answer.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "quandrel.h"
#include "printing/string_writers.hpp"
#include "text_form_reference.hpp"
#include "value.hpp"

namespace {

[[noreturn]] void broken(const char *what) {
    fprintf(stderr, "contract broken: %s\n", what);
    abort();
}

std::string printed(const qdl_value *v) {
    char *t = qdl_print(v);
    if (!t) broken("print failed");
    std::string s(t);
    free(t);
    return s;
}

// The text printed from the value's bytes, as a large value's always is,
// whether or not the decoder wrote it as it read the value.
std::string printed_from_bytes(const qdl_value *v) {
    qdl_value bytes_only = *v;
    bytes_only.text = nullptr;
    return printed(&bytes_only);
}

// Where the three pieces of data end that the decoder is fed, cut where
// the first bytes say.
std::array<size_t, 3> piece_ends(const uint8_t *data, size_t len) {
    size_t cut1 = len ? data[0] % (len + 1) : 0;
    size_t cut2 = len > 1 ? cut1 + data[1] % (len - cut1 + 1) : len;
    return {cut1, cut2, len};
}

}  // namespace

// Feeds data to a decoder in the same three pieces.
void check_decoder(const uint8_t *data, size_t len, const qdl_value *v, uint64_t off, int32_t error) {
    qdl_decoder *dec = qdl_decoder_new();
    if (!dec) broken("no decoder");
    uint64_t doff = 0;
    int32_t r = QDL_ERR_INCOMPLETE;
    qdl_value *w = nullptr;
    for (size_t upto : piece_ends(data, len)) {
        if (w || r != QDL_ERR_INCOMPLETE) break;
        w = qdl_decode_more(dec, data, upto, &doff, &r);
    }
    qdl_decoder_free(dec);
    bool same = v ? w && doff == off && printed(w) == printed(v) : !w && r == error && doff == off;
    qdl_free(w);
    if (!same) broken("the decoder in pieces disagrees with the decoder");
}

// Decoding for reading must answer as qdl_decode2 does, at once and in
// the same pieces, and the reason for refused bytes must be one of the
// grammar's.
void check_parse(const uint8_t *data, size_t len, const qdl_value *v, uint64_t off, int32_t error) {
    uint64_t poff = 0;
    int32_t r = 0;
    qdl_value *p = qdl_parse(data, len, &poff, &r);
    bool same = v ? p && poff == off && printed(p) == printed(v) : !p && r == error && poff == off;
    qdl_free(p);
    if (!same) broken("qdl_parse disagrees with qdl_decode2");
    qdl_decoder *dec = qdl_decoder_new();
    if (!dec) broken("no decoder");
    r = QDL_ERR_INCOMPLETE;
    p = nullptr;
    for (size_t upto : piece_ends(data, len)) {
        if (p || r != QDL_ERR_INCOMPLETE) break;
        p = qdl_parse_more(dec, data, upto, &poff, &r);
    }
    qdl_decoder_free(dec);
    same = v ? p && poff == off && printed(p) == printed(v) : !p && r == error && poff == off;
    qdl_free(p);
    if (!same) broken("qdl_parse_more in pieces disagrees with qdl_decode2");
    const char *not_refused = qdl_invalid_reason("", 0, 0);
    const char *why = qdl_invalid_reason(data, len, off);
    if (!v && error == QDL_ERR_INVALID ? why == not_refused : why != not_refused)
        broken("qdl_invalid_reason disagrees with where the bytes were refused");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t len) {
    uint64_t off = 0;
    int32_t error = 0;
    qdl_value *v = qdl_decode2(data, len, &off, &error);
    check_decoder(data, len, v, off, error);
    check_parse(data, len, v, off, error);
    if (!v) {
        if (error == QDL_ERR_INCOMPLETE) {
            if (off <= len) broken("incomplete, but needs no more bytes");
        } else if (error == QDL_ERR_INVALID) {
            if (off >= len) broken("invalid offset past the data");
            uint64_t off2 = 0;
            int32_t error2 = 0;
            qdl_value *w = qdl_decode2(data, off, &off2, &error2);
            if (w || error2 != QDL_ERR_INCOMPLETE) broken("the bytes before the invalid one are not a beginning");
        } else {
            broken("unexpected error code");
        }
        return 0;
    }
    if (off == 0 || off > len) broken("offset out of range");
    std::string text = printed(v);
    if (printed_from_bytes(v) != text) broken("the decoder's text is not the printer's");
    qdl::writer_list writers = qdl::runnable_string_writers();
    for (size_t i = 0; i < writers.count; ++i) {
        qdl::choose_string_writer(writers.items[i]);
        qdl_value *again = qdl_decode2(data, len, &off, &error);
        bool same = again && printed(again) == text && printed_from_bytes(again) == text;
        qdl_free(again);
        qdl::choose_string_writer(nullptr);
        if (!same) broken("the string writers disagree");
    }
    qdl_free(v);
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = text[i];
        if (c < 0x20 || c == 0x7f) broken("control byte in the text");
        if (c == '\\') {
            if (text.compare(i + 1, 2, "ud") == 0) broken("a surrogate escape in the text");
            ++i;  // the escaped character
        }
    }

    uint64_t off2 = 0;
    int32_t error2 = 0;
    qdl_value *exact = qdl_decode2(data, off, &off2, &error2);
    if (!exact || off2 != off) broken("the value's own bytes do not decode alone");
    if (printed(exact) != text) broken("the value's own bytes print differently");
    qdl_free(exact);

    auto back = text_form::to_bencode(text);
    if (!back || *back != std::string_view(reinterpret_cast<const char *>(data), off))
        broken("the text does not read back to the bytes");
    return 0;
}
