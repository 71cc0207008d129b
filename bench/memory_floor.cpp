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
// With --tokens-recorded the first search also records each token's length
// in a byte (one that does not fit is found again), as much as the memory
// bound leaves room for on a file of many small tokens, and the second
// goes by the record, reading each token's first byte: the least that a
// printer which reads such a record could take, with no chain of loads
// left.
//
// Usage: memory_floor FILE TEXT_BYTES [--tokens | --tokens-twice |
// --tokens-recorded]   (the text goes to standard output)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rules/lengths.hpp"
#include "tool_reads.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

// Where the token at d[at] ends, in a valid value with spare bytes after
// it, found by its length or its end alone.
size_t token_end(const unsigned char *d, size_t n, size_t at) {
    unsigned char c = d[at];
    if (qdl::is_digit(c)) {
        qdl::length_read l = qdl::read_length<true>(d, n, at);
        return l.at + l.size;
    }
    if (c == 'i') return qdl::skip_digits(d, n, at + 1 + (d[at + 1] == '-')) + 1;
    return at + 1;
}

// The tokens of the n bytes at d; with a record, each one's length where
// it fits a byte, else 0.
uint64_t token_count(const unsigned char *d, size_t n, unsigned char *record = nullptr) {
    uint64_t count = 0;
    for (size_t at = 0; at < n; ++count) {
        size_t end = token_end(d, n, at);
        if (record) record[count] = end - at < 256 ? static_cast<unsigned char>(end - at) : 0;
        at = end;
    }
    return count;
}

// The tokens again by the record, the first byte of each read (summed,
// so that the reads are not left out).
uint64_t sum_by_record(const unsigned char *d, size_t n, const unsigned char *record, uint64_t count) {
    uint64_t sum = 0;
    size_t at = 0;
    for (uint64_t i = 0; i < count; ++i) {
        sum += d[at];
        at = record[i] ? at + record[i] : token_end(d, n, at);
    }
    return sum;
}

int main(int argc, char **argv) {
    enum { none, once, twice, recorded, unknown } searches = none;
    if (argc == 4)
        searches = strcmp(argv[3], "--tokens") == 0         ? once
                   : strcmp(argv[3], "--tokens-twice") == 0    ? twice
                   : strcmp(argv[3], "--tokens-recorded") == 0 ? recorded
                                                                : unknown;
    if (argc < 3 || argc > 4 || searches == unknown) {
        fprintf(stderr, "usage: memory_floor FILE TEXT_BYTES [--tokens | --tokens-twice | --tokens-recorded]\n");
        return 2;
    }
    int fd = open(argv[1], O_RDONLY);
    size_t text_len = strtoull(argv[2], nullptr, 10);
    if (fd < 0) return 1;
    tool_buffer b;
    for (ssize_t n; (n = read_as_the_tool(fd, &b)) != 0;)
        if (n < 0) return 1;
    unsigned char *buffer = b.bytes;
    size_t size = b.size;
    auto *copy = static_cast<unsigned char *>(malloc(size + 64));
    if (!copy) return 1;
    memcpy(copy, buffer, size);
    memset(copy + size, 0, 64);
    uint64_t count = 0, sum = 0;
    unsigned char *record = nullptr;
    if (searches == recorded) {
        record = static_cast<unsigned char *>(malloc(size + 1));
        if (!record) return 1;
    }
    if (searches != none) count = token_count(copy, size, record);
    // The copy may have changed, as far as the compiler knows, so that a
    // second search is not folded into the first.
    asm volatile("" : : "r"(copy) : "memory");
    if (searches == twice && token_count(copy, size) != count) return 1;
    if (searches == recorded) sum = sum_by_record(copy, size, record, count);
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
    if (searches != none)
        fprintf(stderr, "%llu tokens (%llu)\n", static_cast<unsigned long long>(count), static_cast<unsigned long long>(sum));
    free(record);
    free(text);
    free(copy);
    free(buffer);
    close(fd);
    return 0;
}
