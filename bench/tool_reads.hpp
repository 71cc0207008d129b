// SPDX-License-Identifier: BSD-2-Clause
// The tool's reads, for the benchmarks that time what the tool must do:
// into a buffer that starts at 4 KiB and doubles when it is full, each
// read asking for the room left.
#ifndef BENCH_TOOL_READS_HPP
#define BENCH_TOOL_READS_HPP

#include <cstddef>
#include <cstdlib>

#include <unistd.h>

struct tool_buffer {
    unsigned char *bytes = static_cast<unsigned char *>(std::malloc(4096));
    size_t capacity = 4096;
    size_t size = 0;  // bytes held, from bytes[0]
};

// One read after the bytes held, the buffer doubled first when they fill
// it: what read(2) gave, or -1 when the buffer cannot grow.
inline ssize_t read_as_the_tool(int fd, tool_buffer *b) {
    if (!b->bytes) return -1;
    if (b->size == b->capacity) {
        auto *grown = static_cast<unsigned char *>(std::realloc(b->bytes, b->capacity * 2));
        if (!grown) return -1;
        b->bytes = grown;
        b->capacity *= 2;
    }
    ssize_t n = read(fd, b->bytes + b->size, b->capacity - b->size);
    if (n > 0) b->size += static_cast<size_t>(n);
    return n;
}

#endif
