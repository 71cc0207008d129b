// SPDX-License-Identifier: BSD-2-Clause
// What the innermost open container expects next, as the decoder's general
// loop keeps it; the walk that writes a small value's text keeps only the
// kind of container, and whether a dictionary wants a key or a value by
// where it is in its code.
#ifndef QUANDREL_FRAME_HPP
#define QUANDREL_FRAME_HPP

#include <cstdint>

namespace qdl {

enum frame : uint8_t { in_list, dict_key, dict_value, top_level };

}  // namespace qdl

#endif
