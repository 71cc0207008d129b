/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * What the files of the extension share: the classes that the Python part
 * hands over at import, the byte input of every decoding call, and the
 * builders of Python objects from checked bencode.
 */
#ifndef QUANDREL_PY_MODULE_H
#define QUANDREL_PY_MODULE_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stdint.h>

#include "quandrel.h"

/* Set by _set_classes when quandrel/__init__.py has made them. */
extern PyObject *qpy_DecodeError;
extern PyObject *qpy_IncompleteError;
extern PyTypeObject *qpy_DictView;   /* the View of a dictionary, a Mapping */
extern PyTypeObject *qpy_ListView;   /* the View of a list, a Sequence */
extern PyObject *qpy_Mapping;        /* collections.abc.Mapping */
extern PyObject *qpy_int_from_digits; /* for integers past int's text limit */
extern PyObject *qpy_int_to_digits;

/* The extension's own types. */
extern PyTypeObject qpy_ViewType;
extern PyTypeObject qpy_RawType;
extern PyTypeObject qpy_DecoderType;

/* A decoded value as a View or a Raw holds it: the value, its owner (the
 * object that frees the value, or null when this one does) and where in it
 * this one is. */
typedef struct {
    PyObject_HEAD
    qdl_value *value;
    PyObject *owner;
    uint64_t pos;
    int32_t kind; /* QDL_LIST or QDL_DICT */
    /* Filled in when first asked for: distinct keys or items (-1 before),
     * and a list's item positions. */
    Py_ssize_t count;
    uint64_t *index;
} qpy_View;

typedef struct {
    PyObject_HEAD
    qdl_value *value;
} qpy_Raw;

/* The bytes of a decoding call's argument: a bytes object directly, any
 * other C-contiguous buffer through the buffer protocol. */
typedef struct {
    const unsigned char *data;
    uint64_t len;
    Py_buffer view;
    int has_view;
} qpy_input;

int qpy_input_get(PyObject *obj, qpy_input *in);
void qpy_input_release(qpy_input *in);

/* Raise DecodeError (or IncompleteError) with msg at pos. Returns null. */
PyObject *qpy_raise_at(PyObject *cls, const char *msg, uint64_t pos);

/*
 * The answer for a failed qdl_parse of the bytes at data (of which len were
 * given), raised as its exception, with offsets counted from base.
 * incomplete_pos is what IncompleteError's pos is to be. Returns null.
 */
PyObject *qpy_raise_decode_failure(const unsigned char *data, uint64_t len, uint64_t off, int32_t error,
                                   uint64_t base, uint64_t incomplete_pos);

/*
 * The checks that follow a decode: with strict, the keys' order (DecodeError
 * at the first key out of order or repeated). 0, or -1 with the error set.
 */
int qpy_check_strict(const qdl_value *v, uint64_t base);

/*
 * Decodes exactly one value from in at pos, or raises; the value's end in
 * *end. whole: bytes after the value are an error ("extra data").
 */
qdl_value *qpy_decode_one(const qpy_input *in, uint64_t pos, int whole, int strict, uint64_t *end);

/* Python objects from checked bytes: the full value at p (len bytes, one
 * value), an integer from its digits, a key or a string. */
PyObject *qpy_build(const unsigned char *p, uint64_t len);
PyObject *qpy_int_from_text(const char *digits, uint64_t len);

/* A sub-value of a View's value as Python gives it: int and bytes, or a
 * new View of a container. */
PyObject *qpy_view_item(qpy_View *parent, uint64_t pos);
/* A new View of the container at pos of value; owner null: it owns value. */
PyObject *qpy_view_new(qdl_value *value, PyObject *owner, uint64_t pos);

/* The iterator type of Views, made ready at import. */
int qpy_view_types_ready(void);
/* Frees a View of the Python part's classes, or keeps it to be used again. */
void qpy_view_recycle(PyObject *o);
/* The Views kept to be used again, released when the module goes. */
void qpy_view_free_list_clear(void);

/* dumps. */
PyObject *qpy_dumps(PyObject *module, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);

/* The key cache's references, released when the module goes. */
void qpy_key_cache_clear(void);

#endif
