// SPDX-License-Identifier: BSD-2-Clause
#include "input.hpp"

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace io {

namespace {

// Blocks without a time limit. A hangup or an error on fd also ends the wait, and so does a
// failure of poll other than EINTR; the caller's next read then finds out what happened.
void wait_readable(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
}

}  // namespace

ssize_t read_retrying(int fd, unsigned char *into, uint64_t want) {
    size_t ask = want > SSIZE_MAX ? SSIZE_MAX : static_cast<size_t>(want);
    for (;;) {
        ssize_t n = read(fd, into, ask);
        // A short count is returned as it is, and 0 means end of input, so a caller that needs
        // more must call again.
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        wait_readable(fd);
    }
}

void widen_pipe(int fd) {
#if defined(F_SETPIPE_SZ) && defined(F_GETPIPE_SZ)
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
    int held = fcntl(fd, F_GETPIPE_SZ);
    if (held >= 0 && held < wide_pipe) fcntl(fd, F_SETPIPE_SZ, wide_pipe);
#else
    (void)fd;
#endif
}

bool is_regular(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool same_file(int a, int b) {
    struct stat sa, sb;
    if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
    // Inode numbers are unique only within one device, so both must match.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool read_may_wait(int fd, bool regular, uint64_t *ready) {
    if (regular || *ready > 0) return false;
#if defined(FIONREAD)
    // One request for what a full pipe holds spares one per read of it.
    int held = 0;
    // A count of 0 doesn't tell an empty pipe from one whose writer has gone, so that case falls
    // through to poll.
    if (ioctl(fd, FIONREAD, &held) == 0 && held > 0) {
        *ready = static_cast<uint64_t>(held);
        return false;
    }
#endif
    struct pollfd p = {fd, POLLIN, 0};
    int n;
    while ((n = poll(&p, 1, 0)) < 0 && errno == EINTR) {
    }
    // Only a timeout gives 0. A hangup gives 1, so end of input counts as not waiting, as does a
    // failed poll (-1).
    return n == 0;
}

int open_retrying(const char *path) {
    int fd;
    do {
        fd = open(path, O_RDONLY);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void close_retrying(int fd) {
    while (close(fd) < 0 && errno == EINTR) {
    }
}

}  // namespace io
