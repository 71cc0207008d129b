// SPDX-License-Identifier: BSD-2-Clause
// The text form's pieces and what each can cost, and the prefix that marks
// hex, which untrepix's reader shares. The decoder sums these
// costs into an upper bound on a value's text while it reads the tokens, and
// the printer writes the pieces, so a change to the form is made here and
// reaches both.
#ifndef QUANDREL_RULES_TEXT_FORM_HPP
#define QUANDREL_RULES_TEXT_FORM_HPP

#include <cstddef>
#include <cstdint>

namespace qdl::text_form {

constexpr char hex_digits[] = "0123456789abcdef";

// A string that is not text: "0x" and two hex digits a byte.
constexpr char hex_prefix[] = "0x";
constexpr uint64_t hex_prefix_len = 2;
constexpr uint64_t hex_per_byte = 2;

// Whether the n bytes at s begin with the prefix: a text that does is
// printed in hex, and a string read back that does is hex.
constexpr bool starts_hex(const unsigned char *s, size_t n) {
    return n >= hex_prefix_len && s[0] == hex_prefix[0] && s[1] == hex_prefix[1];
}

// Text escapes only '"', '\\', TAB, LF and CR (two characters for one
// byte) and a few three-byte characters as \u20xx (six for three), so no
// text byte costs more than two.
constexpr uint64_t text_per_byte_max = 2;

constexpr uint64_t quotes = 2;
constexpr uint64_t separator = 2;  // ", " between items, ": " after a key
constexpr uint64_t bracket = 1;

constexpr uint64_t hex_len(uint64_t n) { return hex_prefix_len + hex_per_byte * n; }

// The most that each token, with the separator that may stand before it,
// prints as. Every one is at most three times the bytes of its token
// (a string of n bytes takes at least n + 2), so their sum cannot
// overflow.
static_assert(text_per_byte_max <= hex_per_byte, "hex is the longer form of a string");
constexpr uint64_t string_most(uint64_t n) { return separator + quotes + hex_len(n); }
constexpr uint64_t integer_most(uint64_t digits) { return separator + digits; }
constexpr uint64_t open_most = separator + bracket;
constexpr uint64_t close_most = bracket;

}  // namespace qdl::text_form

#endif
