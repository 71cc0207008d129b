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
#include "outputs.hpp"
#include "pages.hpp"
#include "quandrel.h"

// A named namespace: glibc declares a tee() of its own at global scope.
namespace trepix {

using io::complain;
using io::err;
using io::out;
using io::read_retrying;
using io::sink_flush;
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

// What each input's process is given: the outputs it writes to.
struct run {
    outputs *to;
};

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

// The text line of v, once its copy is out; v is released. A large value
// first gives back the buffer's pages that its bytes took, since they are
// not read again. The text's NUL becomes its newline, so that the whole
// line is one block of any length; null when there is no text.
char *line_of(qdl_value *v, unsigned char *bytes, uint64_t off, size_t *len) {
    if (off >= released_from) pages::release(bytes, off);
    char *text = qdl_print_len(v, len);
    qdl_free(v);
    if (text) text[(*len)++] = '\n';
    return text;
}

// Reads what the input has next, after the buffer has grown if a value
// fills it. The lines held are written first when the read may wait, so
// that a live stream shows every line before trepix waits for more; a
// read that cannot wait (a regular file, a pipe that holds bytes) leaves
// them to fill the output buffer. 1: bytes came; 0: the input ended on a
// value boundary; -1: it failed.
int fill(outputs &o, stream *s, int fd) {
    if (o.holding() && io::read_may_wait(fd, s->regular, &s->ready) && o.settle() != 0) return -1;
    if (s->size == s->capacity) {
        void *grown = s->size > largest_growable || s->size > SIZE_MAX / 2 ? nullptr
                                                                            : realloc(s->buffer, s->size * 2);
        if (!grown) {
            if (o.settle() == 0) out_of_memory();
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
        if (o.settle() == 0) complain("trepix: Unexpected error in data stream (%s)\n", strerror(why));
        return -1;
    }
    if (n == 0) {
        if (s->size == 0) return 0;
        if (o.settle() == 0) complain("trepix: Incomplete data in stream\n");
        return -1;
    }
    s->size += static_cast<uint64_t>(n);
    s->ready -= s->ready < static_cast<uint64_t>(n) ? s->ready : static_cast<uint64_t>(n);
    return 1;
}

// The message for a value that cannot be decoded; the stream fails. What
// is held goes out first, and a copy lost there ends the stream as it
// would have ended at that value, with no message.
int refuse(outputs &o, int32_t error, uint64_t off) {
    if (o.settle() != 0) return -1;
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
    outputs &o = *static_cast<const run *>(options)->to;
    // The lines would be read back with an input that is their file.
    if (o.reads_back(fd)) {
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
    while (status > 0 && (status = fill(o, &s, fd)) > 0) {
        for (;;) {
            uint64_t off = 0;
            int32_t error;
            qdl_value *v = qdl_decode_more(s.decoder, s.buffer + s.start, s.size, &off, &error);
            if (!v) {
                if (error != QDL_ERR_INCOMPLETE) status = refuse(o, error, off);
                break;
            }
            check_contract(off > 0);
            // Checked before the copy, so that no byte past those held is
            // ever copied; the value's bytes stay where they are until the
            // next read.
            shift_buffer(&s.start, &s.size, off);
            unsigned char *bytes = s.buffer + s.start - off;
            char *text = nullptr;
            int put = o.put_value(bytes, off, [&](size_t *len) {
                text = line_of(v, bytes, off, len);
                v = nullptr;
                return text;
            });
            if (v) qdl_free(v);  // no line was asked for
            free(text);
            if (put != 0) {
                status = -1;
                break;
            }
        }
    }
    // What is held goes out however the input ended, before the next input
    // is opened: the lines and copies of the values before a failure stand,
    // and a loss here fails this input.
    if (o.settle() != 0 && status == 0) status = -1;
    qdl_decoder_free(s.decoder);
    free(s.buffer);
    return status;
}

int entry(int argc, char **argv) {
    int tee = 0, first = 0;
    const io::option options[] = {{"-t", "--tee", &tee}};
    int status = io::scan_options(argc, argv, "trepix", help_text, options, 1, &first);
    if (status >= 0) return status;
    outputs o = outputs::from_options(tee);
    const run r = {&o};
    // An input that is the very file standard output goes to would be read
    // back as it is written, without end in tee mode: refused, as GNU cat
    // refuses it.
    return io::each_input("trepix", argv + first, argc - first, "-", process, &r, true);
}

}  // namespace trepix

int main(int argc, char **argv) { return trepix::entry(argc, argv); }
