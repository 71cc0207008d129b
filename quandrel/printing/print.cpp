// SPDX-License-Identifier: BSD-2-Clause
// The text form, written in one walk over the value's bytes into a block of
// an upper bound's size, for a value whose text the decoder did not keep.
#include <cstdlib>
#include <cstring>

#include "quandrel.h"
#include "printing/string_rules.hpp"
#include "printing/string_writers.hpp"
#include "printing/text_pieces.hpp"
#include "rules/text_form.hpp"
#include "value.hpp"
#include "rules/words.hpp"
#include "rules/lengths.hpp"

namespace {

using qdl::load_le64;
using qdl::ones;

// Which of the open containers are dictionaries, a bit each: on the
// machine stack for the depths that values have in practice, on the heap
// for deeper ones.
class open_containers {
public:
    open_containers() = default;
    open_containers(const open_containers &) = delete;
    open_containers &operator=(const open_containers &) = delete;
    ~open_containers() {
        if (words_ != local_) std::free(words_);
    }

    // Room for levels containers open at once; false when memory is
    // exhausted.
    bool reserve(uint64_t levels) {
        if (levels <= local_words * 64) return true;
        uint64_t n = levels / 64 + 1;
        if (n > SIZE_MAX / sizeof(uint64_t)) return false;
        auto *p = static_cast<uint64_t *>(std::malloc(static_cast<size_t>(n) * sizeof(uint64_t)));
        if (!p) return false;
        words_ = p;
        return true;
    }

    void push(bool dict) {
        uint64_t &w = words_[depth_ >> 6];
        uint64_t bit = uint64_t{1} << (depth_ & 63);
        w = (w & ~bit) | (dict ? bit : 0);
        ++depth_;
    }

    // Closes the innermost; whether the one around it is a dictionary
    // (false at the top level).
    bool pop() {
        if (--depth_ == 0) return false;
        uint64_t d = depth_ - 1;
        return words_[d >> 6] >> (d & 63) & 1;
    }

private:
    static constexpr size_t local_words = 512;
    uint64_t local_[local_words];
    uint64_t *words_ = local_;
    uint64_t depth_ = 0;
};

// The length announced at p, which the decoder has checked, and where its
// payload starts.
[[gnu::always_inline]] inline uint64_t string_length(const unsigned char *p, const unsigned char **payload) {
    qdl::length_read l = qdl::read_length<true>(p, 0, 0);
    *payload = p + l.at;
    return l.size;
}

// One walk over the value's bytes. Before an item goes the separator that
// the item before it left owed: none after an opening bracket, ": " after a
// key, ", " after anything else. A string is a key when it stands where a
// dictionary expects one; the bytes are known to be valid, so nothing is
// checked on the way.
template <bool Write>
uint64_t render(const qdl_value *v, open_containers &open, qdl::string_writer write_string, char *out) {
    // Held in locals: every byte written to out could alias the value's
    // fields, which would otherwise be read again after each one.
    const unsigned char *p = v->bytes;
    const unsigned char *const end = p + v->len;
    uint64_t w = 0;
    uint64_t owed = 0;  // length of the separator owed, 0 or 2
    const char *sep = ", ";
    bool in_dict = false;   // the innermost open container is a dictionary
    bool key_next = false;  // and the next item is one of its keys
    auto put = [&](char c) {
        if (Write) out[w] = c;
        ++w;
    };
    auto separate = [&] {
        if (Write) std::memcpy(out + w, sep, 2);
        w += owed;
    };
    while (p != end) {
        unsigned char c = *p;
        if (static_cast<unsigned char>(c - '0') <= 9) {
            separate();
            const unsigned char *payload;
            uint64_t len = string_length(p, &payload);
            bool key = key_next;
            key_next = in_dict & !key;
            if (Write)
                w += qdl::pieces::put_string(payload, len, write_string, out + w);
            else
                w += qdl::text_form::quotes + qdl::measure_string(payload, len);
            p = payload + len;
            owed = qdl::text_form::separator, sep = key ? ": " : ", ";
        } else if (c == 'i') {
            separate();
            // Most integers are short: their end is in the next word, and
            // one 8-byte copy writes them, which the spare bytes after the
            // value and after the text make safe.
            const unsigned char *digits = p + 1;
            uint64_t ends = qdl::zero_bytes(load_le64(digits) ^ ('e' * ones));
            uint64_t len;
            if (ends) {
                len = qdl::first_marked(ends);
                if (Write) std::memcpy(out + w, digits, 8);
            } else {
                auto *e = static_cast<const unsigned char *>(std::memchr(digits + 8, 'e', static_cast<size_t>(end - digits - 8)));
                len = static_cast<uint64_t>(e - digits);
                if (Write) std::memcpy(out + w, digits, static_cast<size_t>(len));
            }
            w += len;
            p = digits + len + 1;
            key_next = in_dict;
            owed = qdl::text_form::separator, sep = ", ";
        } else if (c == 'e') {
            put(in_dict ? '}' : ']');
            in_dict = open.pop();
            key_next = in_dict;
            ++p;
            owed = qdl::text_form::separator, sep = ", ";
        } else {
            separate();
            bool dict = c == 'd';
            put(dict ? '{' : '[');
            open.push(dict);
            in_dict = key_next = dict;
            ++p;
            owed = 0;
        }
    }
    return w;
}

}  // namespace

extern "C" char *qdl_print_len(const qdl_value *value, size_t *len) {
    size_t unasked;
    if (!len) len = &unasked;
    if (value->text) {
        // Written when the value was decoded.
        auto *text = static_cast<char *>(std::malloc(static_cast<size_t>(value->text_bound) + 1));
        if (text) std::memcpy(text, value->text, static_cast<size_t>(value->text_bound) + 1);
        *len = static_cast<size_t>(value->text_bound);
        return text;
    }
    // Written once into a block of the bound's size (plus the bytes that the
    // writers' whole-block stores may pass its end by, and the NUL), which a
    // large text then gives back down to its
    // length; untouched pages of that block are never backed by memory. Only
    // where the block cannot be had is the text measured first, to ask for
    // exactly what it needs.
    open_containers open;
    if (!open.reserve(value->depth)) return nullptr;
    qdl::string_writer writer = qdl::chosen_string_writer();
    constexpr size_t spare = qdl::text_spare + 1;
    uint64_t bound = value->text_bound;
    if (bound < SIZE_MAX - spare) {
        if (char *text = static_cast<char *>(std::malloc(static_cast<size_t>(bound) + spare))) {
            uint64_t n = render<true>(value, open, writer, text);
            text[n] = '\0';
            *len = static_cast<size_t>(n);
            if (bound - n < 4096) return text;  // not worth a call to give back
            void *fitted = std::realloc(text, static_cast<size_t>(n) + 1);
            return static_cast<char *>(fitted ? fitted : text);
        }
    }
    // Measured in 64 bits (the text may not fit a 32-bit size_t), with the
    // same bytes to spare.
    uint64_t n = render<false>(value, open, writer, nullptr);
    if (n >= SIZE_MAX - spare) return nullptr;
    char *text = static_cast<char *>(std::malloc(static_cast<size_t>(n) + spare));
    if (!text) return nullptr;
    render<true>(value, open, writer, text);
    text[n] = '\0';
    *len = static_cast<size_t>(n);
    return text;
}

extern "C" char *qdl_print(const qdl_value *value) { return qdl_print_len(value, nullptr); }
