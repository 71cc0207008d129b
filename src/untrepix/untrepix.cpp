// SPDX-License-Identifier: BSD-2-Clause
// untrepix - turn trepix's text lines back into the exact bencoded bytes.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "input.hpp"
#include "inputs.hpp"
#include "options.hpp"
#include "json_reader.hpp"
#include "output.hpp"

namespace untrepix {

using io::complain;
using io::out;

const char help_text[] =
    "untrepix - write the bencoded values that trepix's lines stand for\n"
    "\n"
    "untrepix [--help] [--sort-keys] [FILE]...\n"
    "\n"
    "untrepix reads input from stdin if no input files are given. Otherwise the\n"
    "files are read in order. Each file is read as a sequence of JSON values, such\n"
    "as the lines trepix prints; each value is written to stdout as bencode.\n"
    "\n"
    "OPTIONS:\n"
    "\n"
    "-h/--help,      prints this text\n"
    "-s/--sort-keys, write every dictionary's keys in byte order, as BEP 3 asks";

// What a refused value is called when it comes from standard input.
const char stdin_name[] = "<stdin>";

constexpr size_t read_size = 1 << 18;

// What the command line asks of each input.
struct options {
    bool sort_keys;
};

int put_value(void *, const unsigned char *bytes, size_t n) { return io::sink_put(&out, bytes, n); }

// The message for input that has no bencode form, or no sorted form, at
// its place.
void refused_at(const char *name, uint64_t line, uint64_t column, const char *reason) {
    complain("untrepix: %s:%llu:%llu: %s\n", name, static_cast<unsigned long long>(line),
             static_cast<unsigned long long>(column), reason);
}

// Converts one input. 0 when it ended after a whole value (or held none),
// -1 after a failure, which has had its message.
int process(int fd, const char *name, const void *given) {
    bool sort_keys = static_cast<const options *>(given)->sort_keys;
    unsigned char *chunk = static_cast<unsigned char *>(malloc(read_size));
    json_reader *reader = json_reader_new(sort_keys);
    outcome o = chunk && reader ? outcome::ok : outcome::no_memory;
    ssize_t n = 1;
    while (o == outcome::ok && n > 0) {
        // A read may wait, so what has been converted must show first.
        if (io::sink_flush(&out) != 0) {
            o = outcome::sink_failed;
            break;
        }
        n = io::read_retrying(fd, chunk, read_size);
        if (n > 0)
            o = json_reader_feed(reader, chunk, static_cast<size_t>(n), put_value, nullptr);
        else if (n == 0)
            o = json_reader_finish(reader, put_value, nullptr);
        else
            complain("untrepix: %s: %s\n", name, strerror(errno));
    }
    if (o == outcome::ok && n == 0 && io::sink_flush(&out) != 0) o = outcome::sink_failed;
    if (o == outcome::invalid) {
        refusal why = json_reader_refusal(reader);
        refused_at(name, why.line, why.column, why.reason);
    } else if (o == outcome::no_memory) {
        complain("untrepix: Out of memory\n");
    }
    json_reader_free(reader);
    free(chunk);
    return o == outcome::ok && n == 0 ? 0 : -1;
}

int entry(int argc, char **argv) {
    int sort_keys = 0, first = 0;
    const io::option given[] = {{"-s", "--sort-keys", &sort_keys}};
    int status = io::scan_options(argc, argv, "untrepix", help_text, given, 1, &first);
    if (status >= 0) return status;
    const options chosen = {sort_keys != 0};
    return io::each_input("untrepix", argv + first, argc - first, stdin_name, process, &chosen);
}

}  // namespace untrepix

int main(int argc, char **argv) { return untrepix::entry(argc, argv); }
