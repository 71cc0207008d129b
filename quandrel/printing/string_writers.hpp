// SPDX-License-Identifier: BSD-2-Clause
// The writers of a string's payload in the text form, one for each set of
// instructions, and the choice of the one that runs. Every writer gives the
// same bytes; they differ in how wide the blocks are that they scan.
#ifndef QUANDREL_STRING_WRITERS_HPP
#define QUANDREL_STRING_WRITERS_HPP

#include <cstddef>
#include <cstdint>

// x86-64 compilers that take GCC's target attributes build the AVX2 and
// AVX-512 writers.
#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
#define QDL_HAVE_AVX2 1
#define QDL_HAVE_AVX512 1
#endif

namespace qdl {

// A writer reads its payload in whole blocks past the end (the value's
// spare bytes cover that) and writes whole blocks too: up to this many bytes
// past the end of what it writes, which the text's block must have spare.
constexpr size_t text_spare = 64;

// Writes the n bytes at s as the text form writes a string between its
// quotes, as text when they are text and in hex otherwise; returns the
// length written.
using string_writer = uint64_t (*)(const unsigned char *s, size_t n, char *out);

uint64_t write_string_portable(const unsigned char *s, size_t n, char *out);
#if defined(QDL_HAVE_AVX2)
// Only where the machine has AVX2.
uint64_t write_string_avx2(const unsigned char *s, size_t n, char *out);
#endif
#if defined(QDL_HAVE_AVX512)
// Only where the machine has AVX-512BW and VBMI2. It reads nothing past a
// payload.
uint64_t write_string_avx512(const unsigned char *s, size_t n, char *out);
#endif

// The length that the writers give, without writing.
uint64_t measure_string(const unsigned char *s, size_t n);

// The fastest writer that this machine runs, chosen at the first call: the
// portable one when QUANDREL_PORTABLE is set to anything but "" or "0" in
// the environment.
string_writer chosen_string_writer();

// Every writer that this machine runs, the portable one first, so that
// tests can hold each against it.
struct writer_list {
    string_writer items[3];
    size_t count;
};
writer_list runnable_string_writers();

// Makes w the chosen writer from now on (null: choose again at the next
// call), so that one process can test each.
void choose_string_writer(string_writer w);

}  // namespace qdl

#endif
