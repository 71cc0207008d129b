// SPDX-License-Identifier: BSD-2-Clause
// Makes the n-th allocation inside a library call fail, for every n, and
// checks that the call reports it and leaves nothing allocated. The
// process's own malloc is replaced here, which reaches into the shared
// library too; it forwards to glibc's allocator.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "library_helpers.hpp"

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace {

bool armed = false;
long calls = 0;    // allocations attempted while armed
long fail_at = 0;  // the attempt that fails; 0 for none
long live = 0;     // blocks handed out while armed and not yet freed
bool failed = false;
bool fail_all = false;  // every attempt from fail_at on fails

bool should_fail() {
    if (!armed) return false;
    ++calls;
    if (calls == fail_at || (fail_all && calls > fail_at)) {
        failed = true;
        return true;
    }
    return false;
}

void arm(long n) {
    calls = 0;
    fail_at = n;
    live = 0;
    failed = false;
    armed = true;
}

}  // namespace

extern "C" void *malloc(size_t n) {
    if (should_fail()) return nullptr;
    void *p = __libc_malloc(n);
    if (armed && p) ++live;
    return p;
}

extern "C" void *calloc(size_t n, size_t m) {
    if (should_fail()) return nullptr;
    void *p = __libc_calloc(n, m);
    if (armed && p) ++live;
    return p;
}

extern "C" void *realloc(void *old, size_t n) {
    if (should_fail()) return nullptr;
    void *p = __libc_realloc(old, n);
    if (armed && p && !old) ++live;
    return p;
}

extern "C" void free(void *p) {
    if (armed && p) --live;
    __libc_free(p);
}

namespace {

// Values that reach every allocation site: the single block of a small
// value, tokens and depth beyond what fits on the stack, a large string;
// and strings whose text is shorter than its bound in every way there is
// (escapes, UTF-8, \u20xx, hex), for the text measured when the block of
// the bound's size is refused.
const std::string inputs[] = {
    "d3:cow3:moo4:spaml1:a1:bee",
    "l5:a\tb\"c" "6:caf\xc3\xa9!" "3:\xe2\x80\xae" "3:\xc2\x85x" "4:0xab" "2:\xc3\xa9"
    "11:\xf0\x9f\x98\x80\xe2\x81\xa6\\\n\r\x1b" "9:\xef\xbf\xbd\xe2\x80\xa8zzz" "e",
    [] {
        std::string s = "l";
        for (int i = 0; i < 5000; ++i) s += "i1e";
        return s + "e";
    }(),
    std::string(3000, 'l') + std::string(3000, 'e'),
    "100000:" + std::string(100000, 'x'),
};

TEST(AllocationFailure, DecodeReportsItAndLeaksNothing) {
    for (const std::string &in : inputs) {
        SCOPED_TRACE(in.substr(0, 20));
        for (long n = 1;; ++n) {
            uint64_t off = 99;
            int32_t error = 0;
            arm(n);
            qdl_value *v = qdl_decode2(in.data(), in.size(), &off, &error);
            bool hit = failed;
            qdl_free(v);
            armed = false;
            EXPECT_EQ(live, 0) << "leak when allocation " << n << " fails";
            if (!hit) {
                EXPECT_NE(v, nullptr);
                break;
            }
            EXPECT_EQ(v, nullptr);
            EXPECT_EQ(error, QDL_ERR_NOMEM);
        }
    }
}

// The same for a value decoded in two pieces. A decoder that ran out of
// memory starts afresh: the same decoder then decodes the value whole.
TEST(AllocationFailure, DecoderInPiecesReportsItAndRecovers) {
    for (const std::string &in : inputs) {
        SCOPED_TRACE(in.substr(0, 20));
        const std::string expected = text_of(decode(in).value.get());
        for (long n = 1;; ++n) {
            uint64_t off = 99;
            int32_t error = 0;
            arm(n);
            qdl_decoder *dec = qdl_decoder_new();
            qdl_value *v = nullptr;
            if (dec) {
                v = qdl_decode_more(dec, in.data(), in.size() / 2, &off, &error);
                if (!v && error == QDL_ERR_INCOMPLETE) v = qdl_decode_more(dec, in.data(), in.size(), &off, &error);
            }
            bool hit = failed;
            if (hit && dec) {
                EXPECT_EQ(v, nullptr);
                EXPECT_EQ(error, QDL_ERR_NOMEM);
                // Only the n-th allocation fails, so this one may allocate.
                v = qdl_decode_more(dec, in.data(), in.size(), &off, &error);
                EXPECT_NE(v, nullptr) << "after allocation " << n << " failed";
                EXPECT_EQ(off, in.size());
                if (v) {
                    EXPECT_EQ(text_of(v), expected);
                }
            }
            qdl_free(v);
            qdl_decoder_free(dec);
            armed = false;
            EXPECT_EQ(live, 0) << "leak when allocation " << n << " fails";
            if (!hit) {
                EXPECT_NE(v, nullptr);
                break;
            }
        }
    }
}

// Print asks first for a block of the text's upper bound; when that fails
// it measures and asks for exactly the text's length. Each single failure
// still gives the whole text and its length, or null; refusing every
// allocation gives null.
// Nothing leaks either way.
TEST(AllocationFailure, PrintGivesTheTextOrNullAndLeaksNothing) {
    for (const std::string &in : inputs) {
        decoded d = decode(in);
        ASSERT_NE(d.value, nullptr);
        const std::string expected = text_of(d.value.get());
        for (long n = 1;; ++n) {
            arm(n);
            size_t len = SIZE_MAX;
            char *text = qdl_print_len(d.value.get(), &len);
            bool hit = failed;
            // Compared without allocating.
            bool whole = !text || (expected == text && len == expected.size());
            free(text);
            armed = false;
            EXPECT_TRUE(whole) << "wrong text when allocation " << n << " fails";
            EXPECT_EQ(live, 0) << "leak when allocation " << n << " fails";
            if (!hit) break;
        }
        arm(1);
        fail_all = true;
        char *text = qdl_print(d.value.get());
        armed = false;
        fail_all = false;
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(live, 0);
    }
}

}  // namespace
