// SPDX-License-Identifier: BSD-2-Clause
// What the innermost open container expects next: the state that both of
// the decoder's loops keep, the general one and the walk that writes a
// small value's text.
#ifndef QUANDREL_FRAME_HPP
#define QUANDREL_FRAME_HPP

#include <cstdint>

namespace qdl {

enum frame : uint8_t { in_list, dict_key, dict_value, top_level };

// The state after an item at each state: a key leads to a value, a value to
// a key; a list and the top level stay.
[[gnu::always_inline]] inline frame after_item(frame f) {
    return static_cast<frame>(0x3120u >> (4 * f) & 0xf);
}

}  // namespace qdl

#endif
