// SPDX-License-Identifier: BSD-2-Clause
// Why untrepix's JSON reader refuses an input, each reason with the text
// that its message gives: shared by the structure machine and the string
// reader, which refuse on their own.
#ifndef UNTREPIX_JSON_REFUSALS_HPP
#define UNTREPIX_JSON_REFUSALS_HPP

#include <cstddef>
#include <cstdint>

namespace untrepix {

enum class why : uint8_t {
    no_bencode_form,
    fraction,
    minus_zero,
    leading_zero,
    expected_digit,
    expected_value,
    expected_comma_or_bracket,
    expected_comma_or_brace,
    expected_colon,
    expected_key_or_brace,
    expected_key,
    invalid_escape,
    invalid_u_escape,
    lone_surrogate,
    odd_hex,
    not_hex,
    control,
    invalid_utf8,
    cut_short,
    repeated_key,
};

inline constexpr const char *why_text[] = {
    "true, false and null have no bencode form",
    "a number with a fraction or an exponent has no bencode form",
    "a number that begins -0 has no bencode form",
    "leading zero in a number",
    "expected a digit",
    "expected a value",
    "expected ',' or ']'",
    "expected ',' or '}'",
    "expected ':'",
    "expected a string key or '}'",
    "expected a string key",
    "invalid escape",
    "invalid \\u escape",
    "lone surrogate",
    "odd number of hex digits after 0x",
    "not a hex digit after 0x",
    "control character in a string",
    "invalid UTF-8",
    "unexpected end of input",
    "a repeated key cannot be sorted",
};
static_assert(sizeof why_text / sizeof *why_text == static_cast<size_t>(why::repeated_key) + 1);

}  // namespace untrepix

#endif
