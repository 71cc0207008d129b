// SPDX-License-Identifier: BSD-2-Clause
// The portable writer, which any machine runs, and the choice among the
// writers.
#include "printing/string_writers.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "printing/string_rules.hpp"
#include "rules/text_form.hpp"

namespace qdl {

namespace {

// The two hex digits of every byte.
struct hex_pairs {
    char of[256][2] = {};

    constexpr hex_pairs() {
        for (int b = 0; b < 256; ++b) {
            of[b][0] = text_form::hex_digits[b >> 4];
            of[b][1] = text_form::hex_digits[b & 15];
        }
    }
};

constexpr hex_pairs pairs;

uint64_t put_hex(const unsigned char *s, size_t n, char *out) {
    std::memcpy(out, text_form::hex_prefix, text_form::hex_prefix_len);
    char *o = out + text_form::hex_prefix_len;
    for (size_t i = 0; i < n; ++i) std::memcpy(o + 2 * i, pairs.of[s[i]], 2);
    return text_form::hex_len(n);
}

std::atomic<string_writer> chosen{nullptr};

bool portable_asked() {
    const char *v = std::getenv("QUANDREL_PORTABLE");
    return v && *v && std::strcmp(v, "0") != 0;
}

}  // namespace

// A string found binary part way is written again, in hex, from its first
// byte.
uint64_t write_string_portable(const unsigned char *s, size_t n, char *out) {
    uint64_t t = strings::put_text<true, strings::word_scan>(s, n, out);
    return t != strings::not_text ? t : put_hex(s, n, out);
}

uint64_t measure_string(const unsigned char *s, size_t n) {
    uint64_t t = strings::put_text<false, strings::word_scan>(s, n, nullptr);
    return t != strings::not_text ? t : text_form::hex_len(n);
}

writer_list runnable_string_writers() {
    writer_list list = {{write_string_portable, nullptr}, 1};
#if defined(QDL_HAVE_AVX2)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) list.items[list.count++] = write_string_avx2;
#endif
#if defined(QDL_HAVE_AVX512)
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi2"))
        list.items[list.count++] = write_string_avx512;
#endif
    return list;
}

// Two threads that choose at once choose the same; either store is right.
string_writer chosen_string_writer() {
    string_writer w = chosen.load(std::memory_order_relaxed);
    if (!w) {
        writer_list list = runnable_string_writers();
        w = portable_asked() ? list.items[0] : list.items[list.count - 1];
        chosen.store(w, std::memory_order_relaxed);
    }
    return w;
}

void choose_string_writer(string_writer w) { chosen.store(w, std::memory_order_relaxed); }

}  // namespace qdl
