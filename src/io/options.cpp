// SPDX-License-Identifier: BSD-2-Clause
#include "options.hpp"

#include <cstdio>
#include <cstring>

#include "output.hpp"

namespace io {

int scan_options(int argc, char **argv, const char *program, const char *help, const option *options,
                 size_t count, int *first) {
    int i = 1;
    for (; i < argc; ++i) {
        const char *arg = argv[i];
        // An empty argument stops here too, as a file name, while a lone "-" goes on to be looked
        // up as an option.
        if (arg[0] != '-') break;
        if (std::strcmp(arg, "--") == 0) {
            // Steps past the "--" itself: with "--" at argv[2], *first becomes 3, even if argv[3]
            // begins with '-'.
            ++i;
            break;
        }
        if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            std::puts(help);
            return 0;
        }
        size_t k = 0;
        while (k < count && std::strcmp(arg, options[k].short_name) != 0 && std::strcmp(arg, options[k].long_name) != 0)
            ++k;
        if (k == count) {
            complain("%s: Unknown option: %s\n", program, arg);
            return 1;
        }
        *options[k].flag = 1;
    }
    *first = i;
    // *first is set only on this path, and equals argc when no names follow.
    return -1;
}

}  // namespace io
