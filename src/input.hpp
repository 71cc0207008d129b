// Reading an input that another program may have made non-blocking.
#ifndef TREPIX_INPUT_HPP
#define TREPIX_INPUT_HPP

#include <cstdint>

#include <sys/types.h>

namespace trepix {

// read(2) that is issued again after EINTR and, once fd is readable (poll,
// not a busy loop), after EAGAIN. Asks for at most SSIZE_MAX bytes.
ssize_t read_retrying(int fd, unsigned char *into, uint64_t want);

// open(2) for reading, issued again after EINTR.
int open_retrying(const char *path);

// close(2), issued again after EINTR.
void close_retrying(int fd);

}  // namespace trepix

#endif
