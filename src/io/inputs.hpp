// SPDX-License-Identifier: BSD-2-Clause
// The walk over a program's inputs that trepix and untrepix share, as BSD
// cat's scanfiles walks them: each program brings its own process and its
// own options.
#ifndef IO_INPUTS_HPP
#define IO_INPUTS_HPP

namespace io {

// What a program does with one open input: 0 when it ended cleanly, else
// the run's status. name is the file's name as given, or the name that
// standard input goes by.
using process_fn = int (*)(int fd, const char *name, const void *options);

// Standard input when count is 0 (never closed), else each of the count
// names in turn, opened read-only and closed after its process. A file
// that cannot be opened ends the run with status 1 after
// "PROGRAM: Unable to open NAME"; with not_output, so does an input that
// is the same regular file as standard output, after
// "PROGRAM: NAME: input file is output file", before anything of it is
// read; an input that fails ends it with its status; later files are not
// opened. 0 when every input ended cleanly.
int each_input(const char *program, char *const *names, int count, const char *stdin_name,
               process_fn process, const void *options, bool not_output = false);

}  // namespace io

#endif
