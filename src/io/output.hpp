// SPDX-License-Identifier: BSD-2-Clause
// Buffered writing to a descriptor that may be shared with other programs.
// One of them may have set O_NONBLOCK on it: a write that would block then
// waits, with poll, until the descriptor is writable, and a write that a
// signal interrupts is issued again, so that no byte is lost or written
// twice.
#ifndef IO_OUTPUT_HPP
#define IO_OUTPUT_HPP

#include <cstddef>

#include <sys/types.h>
#include <unistd.h>

namespace io {

// How a sink's bytes reach its descriptor: write(2), or a stand-in with
// which a test makes the writes fail at a byte of its choosing.
using write_fn = ssize_t (*)(int fd, const void *data, size_t n);

struct sink {
    int fd;
    char *buffer;
    size_t capacity;
    size_t used;
    write_fn writer = ::write;
};

// Each returns 0, or -1 when a write failed. What a failed flush held is
// dropped, so that nothing is written twice.
int sink_put(sink *s, const void *data, size_t n);
// *written, when given, says how many of the bytes held went out before a
// failure.
int sink_flush(sink *s, size_t *written = nullptr);

// Standard output and standard error, each with a buffer of its own, for
// both programs.
extern sink out, err;

// A message on standard error: what standard output holds goes out first,
// so that the message stands after the lines before it even when both
// streams share a file; then the message, formatted, flushed at once.
[[gnu::format(printf, 1, 2)]] void complain(const char *format, ...);

}  // namespace io

#endif
