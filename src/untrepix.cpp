// SPDX-License-Identifier: BSD-2-Clause
// untrepix - turn trepix's text lines back into the exact bencoded bytes.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "input.hpp"
#include "json_reader.hpp"
#include "output.hpp"

namespace untrepix {

using trepix::sink;

const char help_text[] =
    "untrepix - write the bencoded values that trepix's lines stand for\n"
    "\n"
    "untrepix [--help] [FILE]...\n"
    "\n"
    "untrepix reads input from stdin if no input files are given. Otherwise the\n"
    "files are read in order. Each file is read as a sequence of JSON values, such\n"
    "as the lines trepix prints; each value is written to stdout as bencode.\n"
    "\n"
    "OPTIONS:\n"
    "\n"
    "-h/--help, prints this text";

// What a refused value is called when it comes from standard input.
const char stdin_name[] = "<stdin>";

constexpr size_t read_size = 1 << 18;

char out_buffer[1 << 16], err_buffer[1 << 10];
sink out = {STDOUT_FILENO, out_buffer, sizeof out_buffer, 0};
sink err = {STDERR_FILENO, err_buffer, sizeof err_buffer, 0};

// A message always follows the values written before it.
#define complain(...) trepix::sink_report(&out, &err, __VA_ARGS__)

int put_value(void *, const unsigned char *bytes, size_t n) { return trepix::sink_put(&out, bytes, n); }

// Converts one input. 0 when it ended after a whole value (or held none),
// -1 after a failure, which has had its message.
int process(int fd, const char *name) {
    unsigned char *chunk = static_cast<unsigned char *>(malloc(read_size));
    json_reader *reader = json_reader_new();
    outcome o = chunk && reader ? outcome::ok : outcome::no_memory;
    ssize_t n = 1;
    while (o == outcome::ok && n > 0) {
        // A read may wait, so what has been converted must show first.
        if (trepix::sink_flush(&out) != 0) {
            o = outcome::sink_failed;
            break;
        }
        n = trepix::read_retrying(fd, chunk, read_size);
        if (n > 0)
            o = json_reader_feed(reader, chunk, static_cast<size_t>(n), put_value, nullptr);
        else if (n == 0)
            o = json_reader_finish(reader, put_value, nullptr);
        else
            complain("untrepix: %s: %s\n", name, strerror(errno));
    }
    if (o == outcome::ok && n == 0 && trepix::sink_flush(&out) != 0) o = outcome::sink_failed;
    if (o == outcome::refused) {
        refusal why = json_reader_refusal(reader);
        complain("untrepix: %s:%llu:%llu: %s\n", name, static_cast<unsigned long long>(why.line),
                 static_cast<unsigned long long>(why.column), why.reason);
    } else if (o == outcome::no_memory) {
        complain("untrepix: Out of memory\n");
    }
    json_reader_free(reader);
    free(chunk);
    return o == outcome::ok && n == 0 ? 0 : -1;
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
        if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) {
            puts(help_text);
            return 0;
        }
        complain("untrepix: Unknown option: %s\n", arg);
        return 1;
    }
    if (i >= argc) return process(STDIN_FILENO, stdin_name);
    for (; i < argc; ++i) {
        int fd = trepix::open_retrying(argv[i]);
        if (fd < 0) {
            complain("untrepix: Unable to open %s\n", argv[i]);
            return 1;
        }
        int status = process(fd, argv[i]);
        trepix::close_retrying(fd);
        if (status != 0) return status;
    }
    return 0;
}

}  // namespace untrepix

int main(int argc, char **argv) { return untrepix::entry(argc, argv); }
