// SPDX-License-Identifier: BSD-2-Clause
#ifndef TESTS_LIBRARY_HELPERS_HPP
#define TESTS_LIBRARY_HELPERS_HPP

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

inline std::string text_of(const qdl_value *v) {
    char *t = qdl_print(v);
    if (!t) return "<print failed>";
    std::string s(t);
    std::free(t);
    return s;
}

#endif
