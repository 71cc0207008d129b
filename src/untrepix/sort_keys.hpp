// SPDX-License-Identifier: BSD-2-Clause
// A value written again with every dictionary's pairs in raw byte order of
// their keys, as BEP 3 asks, by the library's sorting writer.
#ifndef UNTREPIX_SORT_KEYS_HPP
#define UNTREPIX_SORT_KEYS_HPP

#include <cstdint>

#include "quandrel.h"

namespace untrepix {

// Writes v through w, a writer made with QDL_WRITE_SORT_KEYS. 0, or
// QDL_ERR_DUPLICATE with *repeated = the position of the first key, in
// the order of v's bytes, that repeats a key before it in its dictionary,
// or QDL_ERR_NOMEM.
int32_t write_sorted(qdl_writer *w, const qdl_value *v, uint64_t *repeated);

}  // namespace untrepix

#endif
