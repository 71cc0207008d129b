// SPDX-License-Identifier: BSD-2-Clause
// A hint about the pages of a large block that is done with: the read
// buffer's, once a large value has been copied out of it.
#ifndef TREPIX_PAGES_HPP
#define TREPIX_PAGES_HPP

#include <cstddef>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace pages {

// Hands the whole pages among the n bytes at from back to the system, which
// backs them again (zeroed, or as they were) when they are next written. For
// bytes that will not be read again before they are overwritten.
inline void release(void *from, size_t n) {
    // Linux frees the pages at once with MADV_DONTNEED, and only lazily
    // with MADV_FREE; the BSDs free them with MADV_FREE and may keep them
    // with MADV_DONTNEED.
#if defined(__linux__) && defined(MADV_DONTNEED)
    const int advice = MADV_DONTNEED;
#elif defined(MADV_FREE)
    const int advice = MADV_FREE;
#else
    const int advice = -1;
#endif
    long page = sysconf(_SC_PAGESIZE);
    if (advice < 0 || page <= 0) return;
    auto size = static_cast<uintptr_t>(page);
    uintptr_t first = (reinterpret_cast<uintptr_t>(from) + size - 1) & ~(size - 1);
    uintptr_t last = (reinterpret_cast<uintptr_t>(from) + n) & ~(size - 1);
    if (last > first) madvise(reinterpret_cast<void *>(first), last - first, advice);
}

}  // namespace pages

#endif
