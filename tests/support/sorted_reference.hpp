// SPDX-License-Identifier: BSD-2-Clause
// A decoded value with every dictionary's pairs in raw byte order of their
// keys, worked out apart from the writer: each container's bytes are built
// from its items' once they are done, with an explicit stack, and a
// dictionary's pairs put in order by a stable sort of their keys. Each
// level copies the bytes of the levels inside it, so it costs the bytes
// times the depth: for tests and small fuzz inputs only.
#ifndef TESTS_SORTED_REFERENCE_HPP
#define TESTS_SORTED_REFERENCE_HPP

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quandrel.h"

// The sorted bytes of v, or nothing when a dictionary repeats a key.
inline std::optional<std::string> sorted_reference(const qdl_value *v) {
    uint64_t n, len;
    const char *bytes = reinterpret_cast<const char *>(qdl_bytes(v, &n));
    auto exact = [&](uint64_t pos) { return std::string(bytes + pos, static_cast<size_t>(qdl_span(v, pos))); };
    auto is_container = [&](uint64_t pos) {
        int k = qdl_type(v, pos);
        return k == QDL_LIST || k == QDL_DICT;
    };
    if (!is_container(0)) return exact(0);
    struct frame {
        uint64_t pos, last = QDL_NONE;
        bool dict;
        std::string items;  // a list's, in order
        std::vector<std::pair<std::string, std::string>> pairs;  // a dictionary's: raw key, key and value bytes
        std::string key;
    };
    std::vector<frame> stack;
    stack.push_back({0, QDL_NONE, qdl_type(v, 0) == QDL_DICT, {}, {}, {}});
    bool key_next = stack.back().dict;
    for (;;) {
        frame &f = stack.back();
        uint64_t c = f.last == QDL_NONE ? qdl_first(v, f.pos) : qdl_next(v, f.last);
        std::string done;
        if (c == QDL_NONE) {
            if (f.dict) {
                std::stable_sort(f.pairs.begin(), f.pairs.end(),
                                 [](const auto &a, const auto &b) { return a.first < b.first; });
                for (size_t i = 1; i < f.pairs.size(); ++i)
                    if (f.pairs[i - 1].first == f.pairs[i].first) return std::nullopt;
                done = "d";
                for (const auto &p : f.pairs) done += p.second;
            } else {
                done = "l" + f.items;
            }
            done += "e";
            stack.pop_back();
            if (stack.empty()) return done;
        } else {
            f.last = c;
            if (f.dict && key_next) {
                const unsigned char *k = qdl_str(v, c, &len);
                f.key.assign(reinterpret_cast<const char *>(k), static_cast<size_t>(len));
                f.pairs.push_back({f.key, exact(c)});
                key_next = false;
                continue;
            }
            if (is_container(c)) {
                stack.push_back({c, QDL_NONE, qdl_type(v, c) == QDL_DICT, {}, {}, {}});
                key_next = stack.back().dict;
                continue;
            }
            done = exact(c);
        }
        // An item is done: it is the next list item, or the value of the
        // dictionary's last key.
        frame &parent = stack.back();
        if (parent.dict) {
            parent.pairs.back().second += done;
            key_next = true;
        } else {
            parent.items += done;
        }
    }
}

#endif
