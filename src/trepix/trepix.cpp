// SPDX-License-Identifier: BSD-2-Clause
// trepix - print bencoded values, one line each, as they arrive.
//
// The contract checks below guard the library, not the input, so they stay
// on in every build type.
#undef NDEBUG
#include <cassert>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "input.hpp"
#include "inputs.hpp"
#include "options.hpp"
#include "output.hpp"
#include "pages.hpp"
#include "quandrel.h"

// A named namespace: glibc declares a tee() of its own at global scope.
namespace trepix {

using io::complain;
using io::err;
using io::out;
using io::read_retrying;
using io::sink_flush;
using io::sink_put;
using io::widen_pipe;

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
// A value at least this large gives its pages in the buffer back before its
// text is made, so that the buffer, the value's copy and the text are never
// all held at once.
constexpr uint64_t released_from = 1 << 20;
// A buffer grown to this size asks for a wider pipe (where the input is
// one), once per input.
constexpr uint64_t widened_from = 1 << 20;
// The most a full buffer may hold and still grow: its double then fits in
// a signed 64-bit size, as the largest block a system can give must.
constexpr uint64_t largest_growable = 0x7FFFFFFFFFFFFFFE;

// What --tee means, decided once: where the text lines go, whether each
// value's bytes are copied to standard output before its line, and whether
// both are flushed value by value, or held and written when a read may
// wait, at the end of an input and when a buffer fills. Value by value is
// for a copy and lines that go to the very same file, pipe or terminal,
// where each value's bytes must stand before its line; between two
// different files that order cannot be seen.
struct mode {
    io::sink *lines;
    bool copy_bytes;
    bool flush_each_value;

    // Copies and lines held together, whose losses settle() matches up.
    bool holds_copies() const { return copy_bytes && !flush_each_value; }
};

// With the copy and the lines held, where each value's copy and line end
// in the two buffers since they were last written: when a copy is found
// lost, the lines after that value's are dropped, so that the lines stand,
// as when writing value by value, up to the value whose copy failed.
struct value_ends {
    size_t out, err;
};
constexpr size_t held_most = 4096;
value_ends held[held_most];
size_t held_count = 0;

// Writes what is held, the copies first. -1 when a copy or a line was
// lost; *earlier then says whether the copy lost was that of a value
// already noted in held, rather than one being written.
int settle(const mode &m, bool *earlier = nullptr) {
    if (earlier) *earlier = false;
    if (m.flush_each_value) return 0;
    if (!m.holds_copies()) return sink_flush(&out);
    size_t written = 0;
    int copied = sink_flush(&out, &written);
    if (copied != 0) {
        for (size_t i = 0; i < held_count; ++i) {
            if (held[i].out > written) {
                if (err.used > held[i].err) err.used = held[i].err;
                if (earlier) *earlier = true;
                break;
            }
        }
    }
    held_count = 0;
    int lines = sink_flush(&err);
    return copied == 0 && lines == 0 ? 0 : -1;
}

void out_of_memory() { complain("trepix: Out of memory\n"); }

// A broken contract of the library aborts with the failed expression; the
// lines of the values before it are written first, since they are good.
#define check_contract(expr)   \
    do {                       \
        if (!(expr)) {         \
            sink_flush(&out);  \
            sink_flush(&err);  \
            assert(expr);      \
        }                      \
    } while (0)

// The bytes of one input not yet taken: size bytes from start, moved to the
// front of the buffer before each read. A decoder that keeps its place
// takes in only the bytes that each read brings, so no value is decoded
// again from its first byte.
struct stream {
    unsigned char *buffer;
    uint64_t capacity;
    uint64_t start;
    uint64_t size;
    qdl_decoder *decoder;
    bool regular;    // a regular file, whose reads never wait
    uint64_t ready;  // bytes the input is known to hold, not read yet
};

// Removes the first off bytes of the data, which starts *start bytes into
// the buffer. The bytes that remain are not moved here but before the next
// read, once: moving them after every value would cost, for a read that
// brings many small values, time in the square of its size.
void shift_buffer(uint64_t *start, uint64_t *size, uint64_t off) {
    check_contract(off <= *size);
    *start += off;
    *size -= off;
}

// The tee copy of one value's bytes, flushed before its text line when the
// mode flushes each value. Held, what is held is written first when the
// copy would not fit beside it: 1 then says that a copy before this one
// was lost, so that this value gets no line.
int copy_value(const mode &m, const unsigned char *bytes, uint64_t off) {
    if (off > SIZE_MAX) return -1;
    if (m.holds_copies() && (held_count == held_most || off > out.capacity - out.used)) {
        bool earlier;
        if (settle(m, &earlier) != 0) return earlier ? 1 : -1;
    }
    if (sink_put(&out, bytes, static_cast<size_t>(off)) != 0) return -1;
    return m.flush_each_value ? sink_flush(&out) : 0;
}

// Writes the text line of v and releases v. The NUL of the text becomes its
// newline so that the whole line is one block of any length. Held, what is
// held is written first when the line would not fit beside it; a copy
// lost before this value's then leaves it without its line.
int print_value(const mode &m, qdl_value *v) {
    size_t len = 0;
    char *text = qdl_print_len(v, &len);
    qdl_free(v);
    len = text ? len + 1 : 0;
    int status = text ? 0 : -1;
    if (text && m.holds_copies() && len > err.capacity - err.used) {
        bool earlier;
        status = settle(m, &earlier);
        if (status != 0 && earlier) {
            free(text);
            return -1;
        }
    }
    if (text) {
        text[len - 1] = '\n';
        if (sink_put(m.lines, text, len) != 0) status = -1;
        if (status == 0 && m.flush_each_value) status = sink_flush(m.lines);
    }
    if (m.holds_copies()) held[held_count++] = {out.used, err.used};
    free(text);
    return status;
}

// Reads what the input has next, after the buffer has grown if a value
// fills it. The lines held are written first when the read may wait, so
// that a live stream shows every line before trepix waits for more; a
// read that cannot wait (a regular file, a pipe that holds bytes) leaves
// them to fill the output buffer. 1: bytes came; 0: the input ended on a
// value boundary; -1: it failed.
int fill(const mode &m, stream *s, int fd) {
    if (!m.flush_each_value && io::read_may_wait(fd, s->regular, &s->ready) && settle(m) != 0) return -1;
    if (s->size == s->capacity) {
        void *grown = s->size > largest_growable || s->size > SIZE_MAX / 2 ? nullptr
                                                                            : realloc(s->buffer, s->size * 2);
        if (!grown) {
            if (settle(m) == 0) out_of_memory();
            return -1;
        }
        s->buffer = static_cast<unsigned char *>(grown);
        s->capacity = s->size * 2;
        // When a value proves large: a pipe's default 64 KiB would bring
        // it in a read and a wait on the writer per 64 KiB.
        if (s->capacity >= widened_from && s->size < widened_from) widen_pipe(fd);
    }
    if (s->start > 0) {
        memmove(s->buffer, s->buffer + s->start, s->size);
        s->start = 0;
    }
    ssize_t n = read_retrying(fd, s->buffer + s->size, s->capacity - s->size);
    if (n < 0) {
        int why = errno;
        if (settle(m) == 0) complain("trepix: Unexpected error in data stream (%s)\n", strerror(why));
        return -1;
    }
    if (n == 0) {
        if (s->size == 0) return 0;
        if (settle(m) == 0) complain("trepix: Incomplete data in stream\n");
        return -1;
    }
    s->size += static_cast<uint64_t>(n);
    s->ready -= s->ready < static_cast<uint64_t>(n) ? s->ready : static_cast<uint64_t>(n);
    return 1;
}

// The message for a value that cannot be decoded; the stream fails. What
// is held goes out first, and a copy lost there ends the stream as it
// would have ended at that value, with no message.
int refuse(const mode &m, int32_t error, uint64_t off) {
    if (settle(m) != 0) return -1;
    if (error == QDL_ERR_NOMEM)
        out_of_memory();
    else
        complain("trepix: Invalid data stream at offset %" PRIu64 "\n", off);
    return -1;
}

// Two loops: one read after another, and after each read every value that
// the bytes held complete (decode, copy, shift, print). status is 1 while
// the input goes on, then the outcome.
int process(int fd, const char *name, const void *options) {
    const mode &m = *static_cast<const mode *>(options);
    // In tee mode the lines are an output too: an input that is the file
    // they go to would be read back with them (trepix --tee f 2>> f), and
    // is refused as one that is standard output's file is. An input opened
    // while standard error is closed takes its number, and is no output.
    if (m.copy_bytes && fd != STDERR_FILENO && io::is_regular(fd) && io::same_file(fd, STDERR_FILENO)) {
        complain("trepix: %s: input file is output file\n", name);
        return 1;
    }
    stream s = {static_cast<unsigned char *>(malloc(initial_capacity)), initial_capacity, 0, 0,
                qdl_decoder_new(), io::is_regular(fd), 0};
    int status = 1;
    if (!s.buffer || !s.decoder) {
        out_of_memory();
        status = -1;
    }
    while (status > 0 && (status = fill(m, &s, fd)) > 0) {
        for (;;) {
            uint64_t off = 0;
            int32_t error;
            qdl_value *v = qdl_decode_more(s.decoder, s.buffer + s.start, s.size, &off, &error);
            if (!v) {
                if (error != QDL_ERR_INCOMPLETE) status = refuse(m, error, off);
                break;
            }
            check_contract(off > 0);
            // Checked before the copy, so that no byte past those held is
            // ever copied; the value's bytes stay where they are until the
            // next read.
            shift_buffer(&s.start, &s.size, off);
            int copied = m.copy_bytes ? copy_value(m, s.buffer + s.start - off, off) : 0;
            if (copied > 0) {  // the copy of a value before it was lost
                qdl_free(v);
                status = -1;
                break;
            }
            if (off >= released_from) pages::release(s.buffer + s.start - off, off);
            if (print_value(m, v) != 0 || copied != 0) {
                status = -1;
                break;
            }
        }
    }
    // What is held goes out however the input ended, before the next input
    // is opened: the lines and copies of the values before a failure stand,
    // and a loss here fails this input.
    if (settle(m) != 0 && status == 0) status = -1;
    qdl_decoder_free(s.decoder);
    free(s.buffer);
    return status;
}

int entry(int argc, char **argv) {
    int tee = 0, first = 0;
    const io::option options[] = {{"-t", "--tee", &tee}};
    int status = io::scan_options(argc, argv, "trepix", help_text, options, 1, &first);
    if (status >= 0) return status;
    const mode m = !tee ? mode{&out, false, false} : mode{&err, true, io::same_file(STDOUT_FILENO, STDERR_FILENO)};
    // An input that is the very file standard output goes to would be read
    // back as it is written, without end in tee mode: refused, as GNU cat
    // refuses it.
    return io::each_input("trepix", argv + first, argc - first, "-", process, &m, true);
}

}  // namespace trepix

int main(int argc, char **argv) { return trepix::entry(argc, argv); }
