// SPDX-License-Identifier: BSD-2-Clause
#include "inputs.hpp"

#include <unistd.h>

#include "input.hpp"
#include "output.hpp"

namespace io {

int each_input(const char *program, char *const *names, int count, const char *stdin_name,
               process_fn process, const void *options) {
    if (count == 0) return process(STDIN_FILENO, stdin_name, options);
    for (int i = 0; i < count; ++i) {
        int fd = open_retrying(names[i]);
        if (fd < 0) {
            complain("%s: Unable to open %s\n", program, names[i]);
            return 1;
        }
        int status = process(fd, names[i], options);
        close_retrying(fd);
        if (status != 0) return status;
    }
    return 0;
}

}  // namespace io
