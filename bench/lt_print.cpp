// SPDX-License-Identifier: BSD-2-Clause
// The reference for the benchmark runner: a printer of bencoded streams built
// on libtorrent's bdecode and print_entry, one line per value, flushed per
// value, reading files (or standard input) the way trepix does. It keeps
// libtorrent's default depth limit of 100, and no token limit.
//
// print_entry's single-line mode shortens long strings to their two ends
// (a printable one beyond 30 bytes), so it would not print the value; the
// full form is used instead, and the line breaks it puts inside large
// containers become spaces, so that each value is still one line.
#include <libtorrent/bdecode.hpp>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

static int print_stream(int fd) {
    std::vector<char> buf(4096);
    size_t start = 0;  // of the bytes not yet printed
    size_t size = 0;
    lt::bdecode_node node;
    for (;;) {
        // The bytes left are moved to the front once a read, not after
        // every value, which would cost time in the square of the values a
        // large read brings.
        if (start > 0) {
            std::memmove(buf.data(), buf.data() + start, size);
            start = 0;
        }
        ssize_t n = read(fd, buf.data() + size, buf.size() - size);
        if (n < 0) return 1;
        if (n == 0) return size == 0 ? 0 : 1;
        size += static_cast<size_t>(n);
        while (size > 0) {
            lt::error_code ec;
            // A value cut short by the buffer can fail in several ways, not
            // only as unexpected_eof: any failure reads more, and the end of
            // the input decides.
            const char *at = buf.data() + start;
            if (lt::bdecode(at, at + size, node, ec, nullptr, 100, INT_MAX) != 0) break;
            size_t used = static_cast<size_t>(node.data_section().size());
            std::string line = lt::print_entry(node, false, 0);
            for (char &c : line)
                if (c == '\n') c = ' ';
            fwrite(line.data(), 1, line.size(), stdout);
            fputc('\n', stdout);
            fflush(stdout);
            node.clear();
            start += used;
            size -= used;
        }
        if (size == buf.size()) buf.resize(buf.size() * 2);
    }
}

int main(int argc, char **argv) {
    if (argc < 2) return print_stream(0);
    for (int i = 1; i < argc; ++i) {
        int fd = open(argv[i], O_RDONLY);
        if (fd < 0) return 1;
        int r = print_stream(fd);
        close(fd);
        if (r) return r;
    }
    return 0;
}
