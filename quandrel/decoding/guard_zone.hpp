// SPDX-License-Identifier: BSD-2-Clause
// A guard zone past the blocks that texts are written into, for the builds
// under AddressSanitizer (the sanitizer run and the fuzzers). Each block
// grows by guard_zone bytes that are marked unaddressable, so a write past
// what the block may take is reported at the first byte, even where that
// byte is still the block's own memory (the decoder's block is one field of
// a larger object, the one-shot block one array of a stack frame). Built
// without the sanitizer, the zone is empty and the marks are nothing.
#ifndef QUANDREL_GUARD_ZONE_HPP
#define QUANDREL_GUARD_ZONE_HPP

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QDL_GUARDED 1
#endif
#endif
#if !defined(QDL_GUARDED) && defined(__SANITIZE_ADDRESS__)
#define QDL_GUARDED 1
#endif

#if defined(QDL_GUARDED)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace qdl {

#if defined(QDL_GUARDED)
constexpr size_t guard_zone = 64;
inline void guard(char *zone) { ASAN_POISON_MEMORY_REGION(zone, guard_zone); }
inline void unguard(char *zone) { ASAN_UNPOISON_MEMORY_REGION(zone, guard_zone); }
#else
constexpr size_t guard_zone = 0;
inline void guard(char *) {}
inline void unguard(char *) {}
#endif

// Whether the checks that only the guarded builds make are made: a text
// that has gone past its limit stops the process there, with the stack that
// led to it, where a release build would leave the value to the general
// loop.
constexpr bool guarded = guard_zone != 0;

[[noreturn]] inline void text_past_limit() {
#if defined(QDL_GUARDED)
    __sanitizer_print_stack_trace();
#endif
    __builtin_trap();
}

// A block of Size bytes that texts are written into, with its guard zone
// after it, marked for as long as the block lives. A block that ends a
// stack frame must lose its marks before the frame goes, or the next call
// to use that stack would trip on them.
template <size_t Size>
    requires(Size % 8 == 0)
struct guarded_block {
    // Aligned to the sanitizer's 8-byte granules, so that the zone is marked whole.
    alignas(8) char data[Size + guard_zone];
    guarded_block() { guard(data + Size); }
    ~guarded_block() { unguard(data + Size); }
    guarded_block(const guarded_block &) = delete;
    guarded_block &operator=(const guarded_block &) = delete;
    static constexpr size_t size = Size;
};

}  // namespace qdl

#endif
