// Large blocks ask the kernel for huge pages where it offers them (Linux's
// transparent huge pages, in "madvise" mode on many systems): a block of
// hundreds of MiB is then faulted in 2 MiB at a time instead of 4 KiB, which
// costs a fraction of the time. It is only advice, taken before the block's
// pages are first touched; where the system has no such advice nothing is
// done, and a refusal changes nothing.
#ifndef TREPIX_HUGE_PAGES_HPP
#define TREPIX_HUGE_PAGES_HPP

#include <cstddef>
#include <cstdint>

#include <sys/mman.h>

namespace platform {

// Below this a block gains too little to be worth a system call.
constexpr size_t huge_advice_from = size_t{8} << 20;

inline void advise_huge_pages(void *block, size_t size) {
#ifdef MADV_HUGEPAGE
    if (size < huge_advice_from) return;
    // The advice covers the pages the block touches, its first and last
    // ones whole: a large block is a mapping of its own, and advice on only
    // part of it would split it in two, which would keep a later realloc
    // from growing it in place. Advice changes no byte, so a page shared
    // with a neighbour takes no harm.
    constexpr uintptr_t page = 4096;
    uintptr_t start = reinterpret_cast<uintptr_t>(block) & ~(page - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size + page - 1) & ~(page - 1);
    madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
#else
    (void)block;
    (void)size;
#endif
}

}  // namespace platform

#endif
