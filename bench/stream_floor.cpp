// SPDX-License-Identifier: BSD-2-Clause
// What a stream of values costs before any of it is checked or printed:
// the tool's reads into a buffer of 4 KiB that doubles when full, each
// value's end found by its tokens (trusting the bytes), a heap block with
// a copy of its bytes, a new malloc'd text copied from the tool's own lines
// for the stream, put in an output buffer of the tool's size and written,
// and both blocks freed. Each of these is part of the tool's contract, so
// no build of the tool can take much less time on such a stream than this
// does; the lines are mapped from a file rather than made, which this
// counts and the tool does not.
//
// Usage: stream_floor LINES < STREAM   (LINES: trepix's output for STREAM;
// the lines go to standard output)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rules/lengths.hpp"
#include "tool_reads.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where the value that starts at d[0] ends, or 0 when the n bytes end
// first. Every token's place is found, as a decoder must.
size_t value_end(const unsigned char *d, size_t n) {
    size_t at = 0;
    uint64_t open = 0;
    do {
        if (at == n) return 0;
        unsigned char c = d[at];
        if (qdl::is_digit(c)) {
            qdl::length_read l = qdl::read_length<false>(d, n, at);
            if (l.status != qdl::length_read::ok || n - l.at < l.size) return 0;
            at = l.at + l.size;
        } else if (c == 'i') {
            at = qdl::skip_digits(d, n, at + 1 + (at + 1 < n && d[at + 1] == '-'));
            if (at == n) return 0;
            ++at;
        } else {
            open = c == 'e' ? open - 1 : open + 1;
            ++at;
        }
    } while (open > 0);
    return at;
}

char out[1 << 16];
size_t used = 0;

bool put(const char *p, size_t n) {
    if (n > sizeof out - used) {
        if (write(STDOUT_FILENO, out, used) != static_cast<ssize_t>(used)) return false;
        used = 0;
    }
    if (n > sizeof out) return write(STDOUT_FILENO, p, n) == static_cast<ssize_t>(n);
    memcpy(out + used, p, n);
    used += n;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: stream_floor LINES < STREAM\n");
        return 2;
    }
    int lines_fd = open(argv[1], O_RDONLY);
    struct stat st;
    if (lines_fd < 0 || fstat(lines_fd, &st) != 0 || st.st_size == 0) return 1;
    size_t lines_len = static_cast<size_t>(st.st_size);
    auto *lines = static_cast<const char *>(mmap(nullptr, lines_len, PROT_READ, MAP_PRIVATE, lines_fd, 0));
    if (lines == MAP_FAILED) return 1;
    const char *line = lines, *const lines_end = lines + lines_len;

    // The values not taken yet: b.size bytes from start, moved to the front
    // before each read.
    tool_buffer b;
    size_t start = 0;
    for (;;) {
        if (start > 0) {
            memmove(b.bytes, b.bytes + start, b.size);
            start = 0;
        }
        ssize_t n = read_as_the_tool(STDIN_FILENO, &b);
        if (n < 0) return 1;
        if (n == 0) break;
        while (size_t end = value_end(b.bytes + start, b.size)) {
            auto *value = static_cast<unsigned char *>(malloc(end + 64));
            if (!value) return 1;
            memcpy(value, b.bytes + start, end);
            auto *newline = static_cast<const char *>(memchr(line, '\n', static_cast<size_t>(lines_end - line)));
            if (!newline) return 1;
            size_t text_len = static_cast<size_t>(newline - line) + 1;
            auto *text = static_cast<char *>(malloc(text_len));
            if (!text) return 1;
            memcpy(text, line, text_len);
            line = newline + 1;
            if (!put(text, text_len)) return 1;
            free(text);
            free(value);
            start += end;
            b.size -= end;
        }
    }
    if (used > 0 && write(STDOUT_FILENO, out, used) != static_cast<ssize_t>(used)) return 1;
    free(b.bytes);
    munmap(const_cast<char *>(lines), lines_len);
    close(lines_fd);
    return b.size == 0 && line == lines_end ? 0 : 1;
}
