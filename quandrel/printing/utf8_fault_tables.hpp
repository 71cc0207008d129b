// SPDX-License-Identifier: BSD-2-Clause
// The tables by which the vector writers check UTF-8 a block at a time,
// shared by every width.
#ifndef QUANDREL_UTF8_FAULT_TABLES_HPP
#define QUANDREL_UTF8_FAULT_TABLES_HPP

#include <cstdint>

namespace qdl {

// The well-formedness of UTF-8, a block at a time, by the three-table method
// of Keiser and Lemire: each pair of neighbouring bytes looks up, by the
// high nibble of the first, its low nibble and the high nibble of the
// second, the faults that the pair may show, one bit each; the faults it
// shows are those all three agree on. Two continuation bytes in a row are a
// fault unless a lead two or three bytes back asked for them.
//
// Lanes that are not zero hold faults, each in the lane of the byte that
// shows it (at most three bytes after the lead it concerns). The block must
// start at the start of a character; a character cut off by the end of the
// block is no fault here.
namespace faults {
constexpr uint8_t too_short = 1;     // a lead not followed by a continuation
constexpr uint8_t too_long = 2;      // a continuation after ASCII
constexpr uint8_t overlong_3 = 4;    // E0 80..9F
constexpr uint8_t too_large = 8;     // F4 90..BF, F5..FF then a continuation
constexpr uint8_t surrogate = 16;    // ED A0..BF
constexpr uint8_t overlong_2 = 32;   // C0 or C1 then a continuation
constexpr uint8_t overlong_4 = 64;   // F0 80..8F, and F5..FF 80..8F
constexpr uint8_t two_conts = 128;   // a continuation after a continuation
constexpr uint8_t any_pair = too_short | too_long | two_conts;

// The faults that a pair of neighbouring bytes may show, looked up by the
// high nibble of the first byte, its low nibble, and the high nibble of
// the second; the pair shows the faults that all three name.
constexpr uint8_t by_first_high[16] = {
    // 0___ ____ <ASCII>: a continuation after it is one too many
    too_long, too_long, too_long, too_long, too_long, too_long, too_long, too_long,
    // 10__ ____ <continuation>: another after it, unless a lead asked
    two_conts, two_conts, two_conts, two_conts,
    too_short | overlong_2,                // 1100 ____ <two byte lead, C0..CF>
    too_short,                             // 1101 ____ <two byte lead, D0..DF>
    too_short | overlong_3 | surrogate,    // 1110 ____ <three byte lead>
    too_short | too_large | overlong_4,    // 1111 ____ <four byte lead, or no lead at all>
};
constexpr uint8_t by_first_low[16] = {
    any_pair | overlong_2 | overlong_3 | overlong_4,  // ____ 0000 <C0, E0, F0>
    any_pair | overlong_2,                            // ____ 0001 <C1>
    any_pair,                                         // ____ 0010
    any_pair,                                         // ____ 0011
    any_pair | too_large,                             // ____ 0100 <F4>
    any_pair | too_large | overlong_4,                // ____ 0101 <F5: no lead>
    any_pair | too_large | overlong_4,                // ____ 0110 <F6>
    any_pair | too_large | overlong_4,                // ____ 0111 <F7>
    any_pair | too_large | overlong_4,                // ____ 1000 <F8>
    any_pair | too_large | overlong_4,                // ____ 1001 <F9>
    any_pair | too_large | overlong_4,                // ____ 1010 <FA>
    any_pair | too_large | overlong_4,                // ____ 1011 <FB>
    any_pair | too_large | overlong_4,                // ____ 1100 <FC>
    any_pair | too_large | overlong_4 | surrogate,    // ____ 1101 <ED, FD>
    any_pair | too_large | overlong_4,                // ____ 1110 <FE>
    any_pair | too_large | overlong_4,                // ____ 1111 <FF>
};
constexpr uint8_t by_second_high[16] = {
    // 0___ ____ <ASCII>: a lead before it wanted a continuation
    too_short, too_short, too_short, too_short, too_short, too_short, too_short, too_short,
    too_long | two_conts | overlong_2 | overlong_3 | overlong_4,  // 1000 ____ <continuation 80..8F>
    too_long | two_conts | overlong_2 | overlong_3 | too_large,   // 1001 ____ <continuation 90..9F>
    too_long | two_conts | overlong_2 | surrogate | too_large,    // 1010 ____ <continuation A0..AF>
    too_long | two_conts | overlong_2 | surrogate | too_large,    // 1011 ____ <continuation B0..BF>
    // 11__ ____ <a lead>: one before it wanted a continuation
    too_short, too_short, too_short, too_short,
};

}  // namespace faults

}  // namespace qdl

#endif
