// Hints about the pages of large blocks, shared by the library and the
// tool. Either may do nothing; neither changes what a block holds but as
// said.
#ifndef TREPIX_PAGES_HPP
#define TREPIX_PAGES_HPP

#include <cstddef>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace pages {

constexpr size_t huge_from = size_t{4} << 20;

// Asks for huge pages under a large block that is about to be written from
// end to end (a value's bytes, its text): it then takes one fault per huge
// page instead of one per page, which is most of what writing fresh memory
// costs. Not for the read buffer: reads into huge pages, which are given
// back and grown again, measured slower than into small ones.
inline void advise_huge(void *block, size_t n) {
#if defined(MADV_HUGEPAGE)
    if (n < huge_from) return;
    constexpr uintptr_t huge = uintptr_t{2} << 20;
    uintptr_t first = (reinterpret_cast<uintptr_t>(block) + huge - 1) & ~(huge - 1);
    uintptr_t last = (reinterpret_cast<uintptr_t>(block) + n) & ~(huge - 1);
    if (last > first) madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#else
    (void)block;
    (void)n;
#endif
}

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
