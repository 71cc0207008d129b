// SPDX-License-Identifier: BSD-2-Clause
// What a file that is one value costs before any of it is decoded or
// printed: the tool's reads into a buffer that doubles when full, the
// value's copy of its bytes, and a text block of the text's length, all
// fresh memory, written out; the buffer's pages are given back before the
// text is made, as the tool does. Each of these is a part of the tool's
// contract, so no build of the tool can take less time on such a file than
// this does.
//
// With --tokens it also finds every token's place in the copy, trusting the
// bytes, checking and writing nothing: the one thing beyond the floor that
// no printer can leave out, since the text's brackets and separators stand
// between the tokens. Each place depends on the one before (a string's
// length is read before its end is known), so this is a chain of loads
// that the floor's copying cannot hide.
//
// With --tokens-twice it finds them twice over: what a printer costs that
// keeps nothing per token, as the memory bound of a large value has it, so
// that the decoder finds every token once to check the value and the
// printer once more to write its text.
//
// Usage: memory_floor FILE TEXT_BYTES [--tokens | --tokens-twice]   (the
// text goes to standard output)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bits/lengths.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

// The tokens of the n bytes at d, a valid value with spare bytes after it,
// found by their lengths and ends alone.
uint64_t token_count(const unsigned char *d, size_t n) {
    uint64_t count = 0;
    for (size_t at = 0; at < n; ++count) {
        unsigned char c = d[at];
        if (qdl::is_digit(c)) {
            qdl::length_read l = qdl::read_length<true>(d, n, at);
            at = l.at + l.size;
        } else if (c == 'i') {
            at = qdl::skip_digits(d, n, at + 1 + (d[at + 1] == '-')) + 1;
        } else {
            ++at;
        }
    }
    return count;
}

int main(int argc, char **argv) {
    int passes = argc != 4 ? 0 : strcmp(argv[3], "--tokens") == 0 ? 1 : strcmp(argv[3], "--tokens-twice") == 0 ? 2 : -1;
    if (argc < 3 || argc > 4 || passes < 0) {
        fprintf(stderr, "usage: memory_floor FILE TEXT_BYTES [--tokens | --tokens-twice]\n");
        return 2;
    }
    int fd = open(argv[1], O_RDONLY);
    size_t text_len = strtoull(argv[2], nullptr, 10);
    size_t capacity = 4096, size = 0;
    auto *buffer = static_cast<unsigned char *>(malloc(capacity));
    if (fd < 0 || !buffer) return 1;
    for (;;) {
        if (size == capacity) {
            auto *grown = static_cast<unsigned char *>(realloc(buffer, capacity * 2));
            if (!grown) return 1;
            buffer = grown;
            capacity *= 2;
        }
        ssize_t n = read(fd, buffer + size, capacity - size);
        if (n < 0) return 1;
        if (n == 0) break;
        size += static_cast<size_t>(n);
    }
    auto *copy = static_cast<unsigned char *>(malloc(size + 64));
    if (!copy) return 1;
    memcpy(copy, buffer, size);
    memset(copy + size, 0, 64);
    uint64_t count = 0;
    for (int pass = 0; pass < passes; ++pass) {
        count += token_count(copy, size);
        // The copy may have changed, as far as the compiler knows, so that
        // the second pass is not folded into the first.
        asm volatile("" : : "r"(copy) : "memory");
    }
    long page = sysconf(_SC_PAGESIZE);
    auto first = (reinterpret_cast<uintptr_t>(buffer) + page - 1) & ~static_cast<uintptr_t>(page - 1);
    auto last = (reinterpret_cast<uintptr_t>(buffer) + size) & ~static_cast<uintptr_t>(page - 1);
    if (last > first) madvise(reinterpret_cast<void *>(first), last - first, MADV_DONTNEED);
    auto *text = static_cast<char *>(malloc(text_len + 1));
    if (!text) return 1;
    // Every byte of the text is written once, from the copy (again and
    // again where the text is the longer), as the printer writes it.
    for (size_t done = 0; done < text_len;) {
        size_t n = size == 0 ? text_len : text_len - done < size ? text_len - done : size;
        if (size == 0)
            memset(text, '0', n);
        else
            memcpy(text + done, copy, n);
        done += n;
    }
    for (size_t done = 0; done < text_len;) {
        ssize_t w = write(STDOUT_FILENO, text + done, text_len - done);
        if (w <= 0) return 1;
        done += static_cast<size_t>(w);
    }
    if (passes > 0) fprintf(stderr, "%llu tokens\n", static_cast<unsigned long long>(count / static_cast<uint64_t>(passes)));
    free(text);
    free(copy);
    free(buffer);
    close(fd);
    return 0;
}
