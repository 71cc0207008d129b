// trepix - print bencoded values, one line each, as they arrive.
//
// The contract checks below guard the library, not the input, so they stay
// on in every build type.
#undef NDEBUG
#include <cassert>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "quandrel.h"

// A named namespace: glibc declares a tee() of its own at global scope.
namespace trepix {

int tee = 0;

const char help_text[] =
    "trepix - print bencoded objects on the standard output\n"
    "\n"
    "trepix [--help] [--tee] [FILE]...\n"
    "\n"
    "trepix reads input from stdin if no input files are given. Otherwise the files\n"
    "are read in order. Each file is interpreted as a sequence of bencoded objects.\n"
    "Object are decoded and printed.\n"
    "\n"
    "OPTIONS:\n"
    "\n"
    "-h/--help, prints this text\n"
    "-t/--tee,  copy stream directly from file to stdout and print a decoded copy\n"
    "           on stderr";

constexpr uint64_t initial_capacity = 4096;
constexpr uint64_t largest_growable = 0x7FFFFFFFFFFFFFFE;
// Below this, decoding an unfinished value again is cheaper than keeping
// the decoder's place.
constexpr uint64_t resume_threshold = 1u << 16;

// Lines still in the stdio buffer go out first, so that a message stands
// after the lines of the values before it, even when both streams share a
// file.
[[gnu::format(printf, 1, 2)]] void complain(const char *format, ...) {
    fflush(stdout);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
}

void out_of_memory() { complain("trepix: Out of memory\n"); }

// Blocks until fd is readable, so that a non-blocking input is not polled
// in a busy loop.
void wait_readable(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
}

// read(2) that retries after EINTR and, once fd is readable, after EAGAIN.
ssize_t read_retrying(int fd, unsigned char *into, uint64_t want) {
    size_t ask = want > SSIZE_MAX ? SSIZE_MAX : static_cast<size_t>(want);
    for (;;) {
        ssize_t n = read(fd, into, ask);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        wait_readable(fd);
    }
}

// Removes the first off bytes of the data, which starts *start bytes into
// the buffer. The bytes that remain are not moved here but before the next
// read, once (see process): moving them after every value would cost, for a
// read that brings many small values, time in the square of its size.
void shift_buffer(uint64_t *start, uint64_t *size, uint64_t off) {
    assert(off <= *size);
    *start += off;
    *size -= off;
}

// The tee copy of one value's bytes; a loss that only the flush reveals
// counts as a failed copy too.
int copy_value(const unsigned char *buffer, uint64_t off) {
    uint64_t done = 0;
    while (done < off) {
        size_t n = fwrite(buffer + done, 1, off - done, stdout);
        if (n == 0) return -1;
        done += n;
    }
    return fflush(stdout) == 0 ? 0 : -1;
}

// Writes the text line of v and releases v. The NUL of the text becomes its
// newline so that the whole line is one block write of any length. In tee
// mode each line is flushed at once, so that it stands right after the
// bytes of its value; otherwise standard output is flushed before a read.
int print_value(qdl_value *v, FILE *stream) {
    char *text = qdl_print(v);
    qdl_free(v);
    if (!text) return -1;
    size_t len = strlen(text);
    text[len] = '\n';
    size_t written = fwrite(text, 1, len + 1, stream);
    int flushed = tee ? fflush(stream) : 0;
    free(text);
    return written == len + 1 && flushed == 0 ? 0 : -1;
}

int process(int fd) {
    uint64_t capacity = initial_capacity;
    uint64_t start = 0;  // of the data not yet taken, at the front before each read
    uint64_t size = 0;
    auto *buffer = static_cast<unsigned char *>(malloc(capacity));
    if (!buffer) {
        out_of_memory();
        return -1;
    }
    FILE *text_stream = tee ? stderr : stdout;
    // A large value through a pipe arrives in many reads of at most 64 KiB,
    // and decoding it again after each one would cost time in the square of
    // its size. Two things keep it linear without delaying a complete value:
    // the decoder tells how many bytes the value needs at least (a string's
    // announced length), and once a large value has been found incomplete, a
    // decoder that keeps its place takes in only the new bytes after each
    // read.
    uint64_t need = 0;
    qdl_decoder *resumable = nullptr;
    bool resuming = false;
    int status = -1;
    for (;;) {
        // A read may wait, so what has been printed must show first.
        if (!tee && fflush(stdout) != 0) break;
        if (start > 0) {
            memmove(buffer, buffer + start, size);
            start = 0;
        }
        ssize_t n = read_retrying(fd, buffer + size, capacity - size);
        if (n < 0) {
            complain("trepix: Unexpected error in data stream (%s)\n", strerror(errno));
            break;
        }
        if (n == 0) {
            if (size == 0)
                status = 0;
            else
                complain("trepix: Incomplete data in stream\n");
            break;
        }
        size += static_cast<uint64_t>(n);

        bool failed = false;
        while (size >= need) {
            uint64_t off = 0;
            int32_t error;
            qdl_value *v = resuming ? qdl_decode_more(resumable, buffer + start, size, &off, &error)
                                    : qdl_decode2(buffer + start, size, &off, &error);
            if (!v) {
                if (error == QDL_ERR_INCOMPLETE) {
                    need = off;
                    if (!resuming && size >= resume_threshold) {
                        if (!resumable) resumable = qdl_decoder_new();
                        resuming = resumable != nullptr;  // without one, decode again
                    }
                    break;
                }
                if (error == QDL_ERR_NOMEM)
                    out_of_memory();
                else
                    complain("trepix: Invalid data stream at offset %" PRIu64 "\n", off);
                failed = true;
                break;
            }
            assert(off > 0);
            resuming = false;
            need = 0;
            int copied = tee ? copy_value(buffer + start, off) : 0;
            if (copied == 0) shift_buffer(&start, &size, off);
            int printed = print_value(v, text_stream);
            if (copied != 0 || printed != 0) {
                failed = true;
                break;
            }
        }
        if (failed) break;

        if (size == capacity) {
            if (size > largest_growable) {
                out_of_memory();
                break;
            }
            void *grown = size > SIZE_MAX / 2 ? nullptr : realloc(buffer, size * 2);
            if (!grown) {
                out_of_memory();
                break;
            }
            buffer = static_cast<unsigned char *>(grown);
            capacity = size * 2;
        }
    }
    // The last lines of this input must reach their reader before the next
    // input is opened, and a loss there fails this input.
    if (status == 0 && !tee && fflush(stdout) != 0) status = -1;
    qdl_decoder_free(resumable);
    free(buffer);
    return status;
}

int entry(int argc, char **argv) {
    int i = 1;
    for (; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg[0] != '-') break;
        if (strcmp(arg, "--") == 0) {
            ++i;
            break;
        }
        if (strcmp(arg, "-t") == 0 || strcmp(arg, "--tee") == 0) {
            tee = 1;
        } else if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) {
            puts(help_text);
            return 0;
        } else {
            fprintf(stderr, "trepix: Unknown option: %s\n", arg);
            return 1;
        }
    }
    // Lines are flushed before each read, not one by one, so a larger
    // buffer means fewer writes; a terminal keeps its line buffering.
    if (!isatty(STDOUT_FILENO)) setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    if (i >= argc) return process(0);
    for (; i < argc; ++i) {
        int fd;
        do {
            fd = open(argv[i], O_RDONLY);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            fprintf(stderr, "trepix: Unable to open %s\n", argv[i]);
            return 1;
        }
        int status = process(fd);
        while (close(fd) < 0 && errno == EINTR) {
        }
        if (status != 0) return status;
    }
    return 0;
}

}  // namespace trepix

int main(int argc, char **argv) { return trepix::entry(argc, argv); }
