// SPDX-License-Identifier: BSD-2-Clause
#ifndef TESTS_LIBRARY_HELPERS_HPP
#define TESTS_LIBRARY_HELPERS_HPP

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "quandrel.h"

struct value_deleter {
    void operator()(qdl_value *v) const { qdl_free(v); }
};
using value_ptr = std::unique_ptr<qdl_value, value_deleter>;

struct decoded {
    value_ptr value;
    uint64_t off;
    int32_t error;
};

inline decoded decode(std::string_view bytes) {
    decoded d{nullptr, 0, -1};
    d.value.reset(qdl_decode2(bytes.data(), bytes.size(), &d.off, &d.error));
    return d;
}

// The text, from qdl_print_len, which must give the length of what it
// returns and the very text that qdl_print does.
inline std::string text_of(const qdl_value *v) {
    size_t len = SIZE_MAX;
    char *t = qdl_print_len(v, &len);
    if (!t) return "<print failed>";
    std::string s(t);
    std::free(t);
    EXPECT_EQ(len, s.size());
    char *again = qdl_print(v);
    EXPECT_NE(again, nullptr);
    if (again) {
        EXPECT_EQ(std::string(again), s);
    }
    std::free(again);
    return s;
}

#endif
