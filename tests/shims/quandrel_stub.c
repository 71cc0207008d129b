/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Loaded with LD_PRELOAD in front of the real library, to make it break its
 * contract or fail on purpose. TREPIX_STUB selects what happens:
 *   zero-off    a decode succeeds with off = 0
 *   past-end    a decode succeeds with off = len + 1
 *   nomem       every decode fails with "memory exhausted"
 *   print-null  decodes are real, every print fails (with TREPIX_STUB_AFTER=n,
 *               every print after the first n), by qdl_print or qdl_print_len
 * Anything else forwards to the real library. The decodes are those of
 * qdl_decode2 and of qdl_decode_more alike. With TREPIX_STUB_AFTER=n the
 * first n values are decoded for real before the stub breaks in.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include "quandrel.h"

typedef qdl_value *(*decode_fn)(const void *, uint64_t, uint64_t *, int32_t *);
typedef qdl_value *(*decode_more_fn)(qdl_decoder *, const void *, uint64_t, uint64_t *,
                                       int32_t *);
typedef char *(*print_len_fn)(const qdl_value *, size_t *);
typedef void (*free_fn)(qdl_value *);

static const char *mode(void) {
    const char *m = getenv("TREPIX_STUB");
    return m ? m : "";
}

static int is(const char *m) { return strcmp(mode(), m) == 0; }

/* A stand-in value for the broken decodes; never passed to the library. */
static char fake_value;

static long real_values;

static int broken_yet(void) {
    const char *after = getenv("TREPIX_STUB_AFTER");
    return real_values >= (after ? atol(after) : 0);
}

/* The broken answers, or null with *error unset to let the real one run. */
static qdl_value *stubbed(uint64_t len, uint64_t *off, int32_t *error) {
    *error = 0;
    if (!broken_yet()) return NULL;
    if (is("nomem")) {
        *error = QDL_ERR_NOMEM;
        return NULL;
    }
    if ((is("zero-off") || is("past-end")) && len > 0) {
        *off = is("zero-off") ? 0 : len + 1;
        return (qdl_value *)&fake_value;
    }
    if (len == 0 && (is("zero-off") || is("past-end"))) {
        *error = QDL_ERR_INCOMPLETE;
        return NULL;
    }
    *error = 0;
    return NULL;
}

qdl_value *qdl_decode2(const void *data, uint64_t len, uint64_t *off, int32_t *error) {
    qdl_value *v = stubbed(len, off, error);
    if (v || *error != 0) return v;
    v = ((decode_fn)dlsym(RTLD_NEXT, "qdl_decode2"))(data, len, off, error);
    real_values += v != NULL;
    return v;
}

qdl_value *qdl_decode_more(qdl_decoder *decoder, const void *data, uint64_t len, uint64_t *off,
                           int32_t *error) {
    qdl_value *v = stubbed(len, off, error);
    if (v || *error != 0) return v;
    v = ((decode_more_fn)dlsym(RTLD_NEXT, "qdl_decode_more"))(decoder, data, len, off, error);
    real_values += v != NULL;
    return v;
}

char *qdl_print_len(const qdl_value *value, size_t *len) {
    if (is("print-null") && real_values > (getenv("TREPIX_STUB_AFTER") ? atol(getenv("TREPIX_STUB_AFTER")) : 0))
        return NULL;
    if ((const char *)value == &fake_value) {
        if (len) *len = 4;
        return strdup("fake");
    }
    return ((print_len_fn)dlsym(RTLD_NEXT, "qdl_print_len"))(value, len);
}

char *qdl_print(const qdl_value *value) { return qdl_print_len(value, NULL); }

void qdl_free(qdl_value *value) {
    if ((char *)value == &fake_value) return;
    ((free_fn)dlsym(RTLD_NEXT, "qdl_free"))(value);
}
