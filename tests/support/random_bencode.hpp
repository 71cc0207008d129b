// SPDX-License-Identifier: BSD-2-Clause
// A small test-side encoder of random bencoded values, seeded so that every
// run sees the same inputs.
#ifndef TESTS_RANDOM_BENCODE_HPP
#define TESTS_RANDOM_BENCODE_HPP

#include <random>
#include <string>
#include <vector>

#include "bencode_string.hpp"

namespace random_bencode {

class generator {
public:
    // What the values may hold: integers of up to max_digits digits, and
    // dictionaries with repeated keys unless unique_keys.
    struct shape {
        int max_digits = 40;
        bool unique_keys = false;
    };

    explicit generator(uint64_t seed) : rng_(seed) {}
    generator(uint64_t seed, shape s) : rng_(seed), shape_(s) {}

    std::string value(int depth = 4) {
        std::string out;
        append_value(out, depth);
        return out;
    }

    // Bytes drawn to hit both forms of the text: half the strings only from
    // pieces that text keeps (escapes, UTF-8 of every length, the
    // characters written as \u20xx, "0x" inside or at the start), the
    // others mixed with pieces that make a string binary and random bytes.
    std::string bytes() {
        static const char *const text[] = {
            "a", "Z", " ", "~", "\"", "\\", "\t", "\n", "\r", "\xc3\xa9", "\xe2\x82\xac",
            "\xf0\x9f\x98\x80", "\xc2\xa0", "\xef\xbf\xbd", "\xf4\x8f\xbf\xbd", "\xe2\x80\xa8",
            "\xe2\x80\xae", "\xe2\x81\xa6", "0x", "plain text run ",
            // Neighbours of the ranges that are escaped or binary, and the
            // edges of each sequence length.
            "\xe2\x80\xa7", "\xe2\x80\xaf", "\xe2\x81\xa5", "\xe2\x81\xaa", "\xc2\xbf",
            "\xef\xb7\x8f", "\xef\xb7\xb0", "\xed\x9f\xbf", "\xee\x80\x80",
            "\xe0\xa0\x80", "\xf0\x90\x80\x80", "\xf3\xbf\xbf\xbd", "\xdf\xbf",
        };
        static const char *const binary[] = {
            "\b", "\f", "\x0b", "\x1f", "\x7f", "\xc2\x80", "\xc2\x9f", "\xef\xbf\xbf",
            "\xf4\x8f\xbf\xbf", "\xef\xb7\x90", "\xff", "\xc0\x80", "\xed\xa0\x80", "\xe2\x82",
            "\xf4\x90\x80\x80", "\x80",
            "\xe0\x9f\xbf", "\xf0\x8f\xbf\xbf", "\xf5\x80\x80\x80", "\xc1\xbf", "\xf0\x9f\xbf\xbe",
            "\xf0\x9f\x98", "\xe6\x97", "\xbf\xbe",
        };
        constexpr int text_count = sizeof text / sizeof *text;
        constexpr int binary_count = sizeof binary / sizeof *binary;
        bool text_only = pick(0, 1) == 0;
        std::string s;
        int n = pick(0, 12);
        for (int i = 0; i < n; ++i) {
            int k = text_only ? 1 : pick(0, 3);
            if (k == 0) {
                s += static_cast<char>(pick(0, 255));
                if (pick(0, 5) == 0) s += '\0';
            } else if (k == 1 || k == 2) {
                s += text[pick(0, text_count - 1)];
            } else {
                s += binary[pick(0, binary_count - 1)];
            }
        }
        return s;
    }

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

private:
    void append_string(std::string &out) {
        std::string s = bytes();
        out += bencode_string(s);
    }

    void append_value(std::string &out, int depth) {
        switch (pick(0, depth > 0 ? 3 : 1)) {
        case 0: {
            out += 'i';
            int digits = pick(1, shape_.max_digits);
            if (pick(0, 1)) out += '-';
            if (digits == 1 && out.back() != '-' && pick(0, 2) == 0) {
                out += '0';
            } else {
                out += static_cast<char>('1' + pick(0, 8));
                for (int i = 1; i < digits; ++i) out += static_cast<char>('0' + pick(0, 9));
            }
            out += 'e';
            break;
        }
        case 1: append_string(out); break;
        case 2: {
            out += 'l';
            for (int n = pick(0, 5); n > 0; --n) append_value(out, depth - 1);
            out += 'e';
            break;
        }
        default: {
            out += 'd';
            std::vector<std::string> keys;
            for (int n = pick(0, 5); n > 0; --n) {
                std::string k = bytes();  // keys in no order, repeats allowed
                if (shape_.unique_keys) {
                    k += std::to_string(keys.size());
                    keys.push_back(k);
                }
                out += bencode_string(k);
                append_value(out, depth - 1);
            }
            out += 'e';
        }
        }
    }

    std::mt19937_64 rng_;
    shape shape_;
};

}  // namespace random_bencode

#endif
