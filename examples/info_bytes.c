/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * info_bytes FILE.torrent: the torrent's name and its files with their
 * lengths on standard error, and the info dictionary's exact bytes on
 * standard output, so that
 *     ./info_bytes x.torrent | sha1sum
 * prints the info hash.
 */
#include <quandrel.h>
#include <stdio.h>
#include <stdlib.h>

/* The whole file in memory, or null. */
static unsigned char *slurp(const char *name, size_t *len) {
    FILE *f = fopen(name, "rb");
    if (!f) return NULL;
    unsigned char *data = NULL;
    size_t cap = 0;
    *len = 0;
    for (;;) {
        if (*len == cap) {
            unsigned char *more = realloc(data, cap = cap ? cap * 2 : 65536);
            if (!more) break;
            data = more;
        }
        size_t n = fread(data + *len, 1, cap - *len, f);
        if (n == 0) break;
        *len += n;
    }
    int failed = ferror(f);
    fclose(f);
    if (failed) {
        free(data);
        return NULL;
    }
    return data;
}

/* A string's bytes as they are; they are usually UTF-8. */
static void put_string(const qdl_value *v, uint64_t pos) {
    uint64_t n;
    const unsigned char *s = qdl_str(v, pos, &n);
    fwrite(s, 1, n, stderr);
}

int main(int argc, char **argv) {
    if (argc != 2) return fprintf(stderr, "usage: info_bytes FILE.torrent\n"), 2;
    size_t len;
    unsigned char *data = slurp(argv[1], &len);
    if (!data) return perror(argv[1]), 1;
    uint64_t off;
    int32_t error;
    qdl_value *v = qdl_decode2(data, len, &off, &error);
    free(data); /* the value keeps its own bytes */
    if (!v) return fprintf(stderr, "%s: %s at offset %llu\n", argv[1], qdl_error_text(error), (unsigned long long)off), 1;

    uint64_t info = qdl_dict_get(v, 0, "info", 4);
    uint64_t name = qdl_dict_get(v, info, "name", 4);
    if (qdl_type(v, name) != QDL_STRING) {
        fprintf(stderr, "%s: no info dictionary with a name\n", argv[1]);
        qdl_free(v);
        return 1;
    }
    fputs("name: ", stderr);
    put_string(v, name);
    fputc('\n', stderr);

    /* A torrent of one file has a length; one of several, a list of files,
     * each with its length and its path as a list of strings. */
    int64_t length;
    uint64_t files = qdl_dict_get(v, info, "files", 5);
    if (qdl_int64(v, qdl_dict_get(v, info, "length", 6), &length) == 0)
        fprintf(stderr, "%lld ", (long long)length), put_string(v, name), fputc('\n', stderr);
    for (uint64_t file = qdl_first(v, files); file != QDL_NONE; file = qdl_next(v, file)) {
        if (qdl_int64(v, qdl_dict_get(v, file, "length", 6), &length) != 0) length = -1;
        fprintf(stderr, "%lld ", (long long)length);
        uint64_t path = qdl_dict_get(v, file, "path", 4);
        for (uint64_t part = qdl_first(v, path); part != QDL_NONE; part = qdl_next(v, part)) {
            if (part != qdl_first(v, path)) fputc('/', stderr);
            put_string(v, part);
        }
        fputc('\n', stderr);
    }

    uint64_t n;
    const unsigned char *bytes = qdl_bytes(v, &n);
    fwrite(bytes + info, 1, qdl_span(v, info), stdout);
    int failed = fflush(stdout) != 0;
    qdl_free(v);
    return failed;
}
