// SPDX-License-Identifier: BSD-2-Clause
// The option scan that trepix and untrepix share: options are not grouped
// and take no arguments, and the first argument that does not begin with
// '-', or "--", ends them.
#ifndef IO_OPTIONS_HPP
#define IO_OPTIONS_HPP

#include <cstddef>

namespace io {

// A program's option besides -h/--help: its two spellings, and the flag
// that giving it sets to 1.
struct option {
    const char *short_name, *long_name;
    int *flag;
};

// Scans argv from argv[1], one argument at a time: -h or --help writes help
// and a newline on standard output and ends the run with 0; an option in
// options sets its flag; any other argument that begins with '-' ends the
// run with 1 after "PROGRAM: Unknown option: ARG". Returns -1, with the
// index of the first file name in *first, or the status to exit with.
int scan_options(int argc, char **argv, const char *program, const char *help, const option *options,
                 size_t count, int *first);

}  // namespace io

#endif
