// SPDX-License-Identifier: BSD-2-Clause
// Included where a file's code for AVX2 ends (see avx2_begin.hpp).
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
