// SPDX-License-Identifier: BSD-2-Clause
// The one helper that bencodes a byte string, for the tests, the fuzz
// targets and the benchmark corpus.
#ifndef TESTS_BENCODE_STRING_HPP
#define TESTS_BENCODE_STRING_HPP

#include <string>

inline std::string bencode_string(const std::string &s) { return std::to_string(s.size()) + ":" + s; }

#endif
