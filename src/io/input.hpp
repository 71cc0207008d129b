// SPDX-License-Identifier: BSD-2-Clause
// Reading an input that another program may have made non-blocking.
#ifndef IO_INPUT_HPP
#define IO_INPUT_HPP

#include <cstdint>

#include <sys/types.h>

namespace io {

// read(2) that is issued again after EINTR and, once fd is readable (poll,
// not a busy loop), after EAGAIN. Asks for at most SSIZE_MAX bytes.
ssize_t read_retrying(int fd, unsigned char *into, uint64_t want);

// Where fd is a pipe smaller than that, asks the system to let it hold
// wide_pipe bytes, so that a large value comes through in fewer reads, each
// of which waits on the writer. The reads ask for what they asked for
// before; a pipe that cannot grow (over the user's limit, or a system
// without the request) stays as it was.
constexpr int wide_pipe = 1 << 20;
void widen_pipe(int fd);

// Whether a read from fd may wait: never for a regular file, and not for
// a pipe, terminal or socket that already holds bytes (or whose writer has
// gone). regular: fd is a regular file, as the caller found once for the
// input. *ready: how many bytes fd is known to hold that the caller has not
// read yet, which it lowers by what each read brings; where none are known,
// the system is asked how many it holds (FIONREAD) and, where it cannot
// tell or holds none, whether a read would wait (poll with a zero timeout).
bool read_may_wait(int fd, bool regular, uint64_t *ready);
bool is_regular(int fd);

// Whether the two descriptors write to the very same file, pipe or
// terminal (as 2>&1 makes them), by device and inode.
bool same_file(int a, int b);

// open(2) for reading, issued again after EINTR.
int open_retrying(const char *path);

// close(2), issued again after EINTR.
void close_retrying(int fd);

}  // namespace io

#endif
