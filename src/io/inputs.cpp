// SPDX-License-Identifier: BSD-2-Clause
#include "inputs.hpp"

#include <unistd.h>

#include "input.hpp"
#include "output.hpp"

namespace io {

namespace {

// Whether fd is the regular file that standard output writes to, so that
// the program would read back what it writes, without end when it copies
// its input (trepix --tee f >> f).
bool is_output(int fd) {
    // An input opened while standard output is closed takes its number:
    // it is then no output at all.
    return fd != STDOUT_FILENO && is_regular(fd) && same_file(fd, STDOUT_FILENO);
}

}  // namespace

int each_input(const char *program, char *const *names, int count, const char *stdin_name,
               process_fn process, const void *options, bool not_output) {
    auto refused = [&](const char *name) {
        complain("%s: %s: input file is output file\n", program, name);
        return 1;
    };
    if (count == 0) {
        if (not_output && is_output(STDIN_FILENO)) return refused(stdin_name);
        return process(STDIN_FILENO, stdin_name, options);
    }
    for (int i = 0; i < count; ++i) {
        int fd = open_retrying(names[i]);
        if (fd < 0) {
            complain("%s: Unable to open %s\n", program, names[i]);
            return 1;
        }
        if (not_output && is_output(fd)) {
            close_retrying(fd);
            return refused(names[i]);
        }
        int status = process(fd, names[i], options);
        close_retrying(fd);
        if (status != 0) return status;
    }
    return 0;
}

}  // namespace io
