/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Loaded with LD_PRELOAD into the tool under test. It logs every read(2)
 * as "asked returned" lines, and can make reads misbehave the way real
 * descriptors do:
 *   TREPIX_SHIM_READ_LOG   file to append the log to
 *   TREPIX_SHIM_READ_MODE  eintr   every other read fails with EINTR
 *                          eagain  every other read fails with EAGAIN
 *                          onebyte every read returns at most one byte
 *   TREPIX_SHIM_READ_SIZES file of numbers: read k returns at most the k-th
 *                          of them; reads after the last are not limited
 *   TREPIX_SHIM_MOVE_LOG   file to write, at exit, how many bytes the tool
 *                          passed to memmove in all
 *   TREPIX_SHIM_WRITE_LOG  file to write, at exit, how many write(2) calls
 *                          the tool made on standard output
 *   TREPIX_SHIM_OUT_LIMIT  how many bytes standard output takes in all, as
 *                          a disk that fills: a write past them is cut
 *                          short, and one at the limit fails with ENOSPC
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef ssize_t (*read_fn)(int, void *, size_t);

/* The limit on the next read from TREPIX_SHIM_READ_SIZES, or 0 for none. */
static size_t next_size_limit(void) {
    static FILE *sizes;
    static int opened;
    if (!opened) {
        const char *path = getenv("TREPIX_SHIM_READ_SIZES");
        sizes = path ? fopen(path, "r") : NULL;
        opened = 1;
    }
    unsigned long n;
    if (!sizes || fscanf(sizes, "%lu", &n) != 1) return 0;
    return n;
}

ssize_t read(int fd, void *buf, size_t count) {
    static read_fn real;
    static int log_fd = -2;
    static const char *mode;
    static unsigned long calls;
    if (!real) {
        real = (read_fn)dlsym(RTLD_NEXT, "read");
        mode = getenv("TREPIX_SHIM_READ_MODE");
        if (!mode) mode = "";
    }
    if (log_fd == -2) {
        const char *path = getenv("TREPIX_SHIM_READ_LOG");
        log_fd = path ? open(path, O_WRONLY | O_CREAT | O_APPEND, 0644) : -1;
    }
    ++calls;
    ssize_t n;
    int saved;
    if ((!strcmp(mode, "eintr") || !strcmp(mode, "eagain")) && calls % 2 == 1) {
        n = -1;
        saved = mode[1] == 'i' ? EINTR : EAGAIN;
    } else {
        size_t limit = next_size_limit();
        if (!strcmp(mode, "onebyte")) limit = 1;
        n = real(fd, buf, limit && count > limit ? limit : count);
        saved = errno;
    }
    if (log_fd >= 0) {
        char line[64];
        int len = snprintf(line, sizeof line, "%zu %zd\n", count, n);
        if (write(log_fd, line, (size_t)len) < 0) {
            /* the log is best effort */
        }
    }
    errno = saved;
    return n;
}

typedef ssize_t (*write_fn)(int, const void *, size_t);
static unsigned long out_writes;

ssize_t write(int fd, const void *buf, size_t count) {
    static write_fn real;
    static long long left = -2;
    if (!real) real = (write_fn)dlsym(RTLD_NEXT, "write");
    if (fd != STDOUT_FILENO) return real(fd, buf, count);
    ++out_writes;
    if (left == -2) {
        const char *limit = getenv("TREPIX_SHIM_OUT_LIMIT");
        left = limit ? atoll(limit) : -1;
    }
    if (left < 0) return real(fd, buf, count);
    if (left == 0) {
        errno = ENOSPC;
        return -1;
    }
    if ((long long)count > left) count = (size_t)left;
    ssize_t n = real(fd, buf, count);
    if (n > 0) left -= n;
    return n;
}

typedef void *(*memmove_fn)(void *, const void *, size_t);
static unsigned long long moved;

void *memmove(void *dst, const void *src, size_t n) {
    static memmove_fn real;
    if (!real) real = (memmove_fn)dlsym(RTLD_NEXT, "memmove");
    moved += n;
    return real(dst, src, n);
}

__attribute__((destructor)) static void report_moved(void) {
    const char *path = getenv("TREPIX_SHIM_MOVE_LOG");
    FILE *f = path ? fopen(path, "w") : NULL;
    if (f) {
        fprintf(f, "%llu\n", moved);
        fclose(f);
    }
    path = getenv("TREPIX_SHIM_WRITE_LOG");
    f = path ? fopen(path, "w") : NULL;
    if (f) {
        fprintf(f, "%lu\n", out_writes);
        fclose(f);
    }
}
