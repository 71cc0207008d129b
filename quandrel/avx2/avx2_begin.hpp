// SPDX-License-Identifier: BSD-2-Clause
// Included where a file's code for AVX2 begins: everything after it is
// built for AVX2, up to avx2_end.hpp. Everything that the file shares with
// code for every machine must be included before it. No include guard: a
// file includes it once, and so does the next.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
