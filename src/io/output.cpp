// SPDX-License-Identifier: BSD-2-Clause
#include "output.hpp"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <unistd.h>

namespace io {

namespace {

void wait_writable(int fd) {
    struct pollfd p = {fd, POLLOUT, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
}

// Writes the n bytes; *done (when given) says how many went out, all of
// them unless it fails.
int write_all(const sink *s, const char *data, size_t n, size_t *done = nullptr) {
    const char *const from = data;
    if (done) *done = 0;
    while (n > 0) {
        ssize_t w = s->writer(s->fd, data, n > SSIZE_MAX ? SSIZE_MAX : n);
        if (w > 0) {
            data += w;
            n -= static_cast<size_t>(w);
            if (done) *done = static_cast<size_t>(data - from);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            wait_writable(s->fd);
        } else {
            if (w == 0) errno = EIO;  // no progress, and no reason given
            return -1;
        }
    }
    return 0;
}

char out_buffer[1 << 16], err_buffer[1 << 16];

}  // namespace

// Lines are flushed before a read or a value at a time, not one by one, so
// a larger buffer means fewer writes.
sink out = {STDOUT_FILENO, out_buffer, sizeof out_buffer, 0};
sink err = {STDERR_FILENO, err_buffer, sizeof err_buffer, 0};

int sink_flush(sink *s, size_t *written) {
    size_t n = s->used;
    s->used = 0;
    return write_all(s, s->buffer, n, written);
}

// What does not fit beside the bytes held goes out after them; what is as
// large as the buffer goes out in one piece, without a copy.
int sink_put(sink *s, const void *data, size_t n) {
    if (n > s->capacity - s->used) {
        if (sink_flush(s) != 0) return -1;
        if (n >= s->capacity) return write_all(s, static_cast<const char *>(data), n);
    }
    std::memcpy(s->buffer + s->used, data, n);
    s->used += n;
    return 0;
}

// Formatted in a small block on the stack, or on the heap when longer (a
// long file name in a message).
void complain(const char *format, ...) {
    sink_flush(&out);
    char line[256];
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    int n = vsnprintf(line, sizeof line, format, args);
    char *text = line;
    if (n >= 0 && static_cast<size_t>(n) >= sizeof line) {
        text = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
        if (text) vsnprintf(text, static_cast<size_t>(n) + 1, format, again);
    }
    va_end(again);
    va_end(args);
    if (n >= 0 && text) {
        sink_put(&err, text, static_cast<size_t>(n));
        sink_flush(&err);
    }
    if (text != line) free(text);
}

}  // namespace io
