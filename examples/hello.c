/* SPDX-License-Identifier: BSD-2-Clause */
/* Decode one bencoded value and print its text form. */
#include <quandrel.h>
#include <stdio.h>
#include <stdlib.h>

int main(void) {
    uint64_t off;
    int32_t error;
    qdl_value *v = qdl_decode2("d3:cow3:moo4:spaml1:a1:bee", 26, &off, &error);
    if (!v) return fprintf(stderr, "error %d at offset %llu\n", error, (unsigned long long)off), 1;
    char *text = qdl_print(v);
    qdl_free(v);
    if (!text) return fprintf(stderr, "out of memory\n"), 1;
    puts(text);
    free(text);
    return 0;
}
