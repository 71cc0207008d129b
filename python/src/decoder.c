/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Decoder: values from bytes that come in pieces, over the library's
 * resumable decoder. The bytes of an unfinished value are held until the
 * rest comes, and no more: a finished value's bytes are dropped, so memory
 * is bounded by the largest value. A value is decoded again only once the
 * bytes have reached the length at which the library said the answer could
 * change, so a long string that comes in many pieces is not read each time.
 */
#include <string.h>

#include "module.h"

typedef struct {
    PyObject_HEAD
    qdl_decoder *dec;
    unsigned char *buf;
    size_t start, end, cap; /* the bytes held are buf[start..end) */
    uint64_t base;          /* the stream offset of buf[start] */
    uint64_t wait_for;      /* decode again once end - start reaches this */
    int strict;
    PyObject *error;        /* an error found after values that were returned */
} decoder_object;

static PyObject *decoder_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
    static char *names[] = {"strict", NULL};
    int strict = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$p:Decoder", names, &strict)) return NULL;
    decoder_object *d = (decoder_object *)type->tp_alloc(type, 0);
    if (!d) return NULL;
    d->dec = qdl_decoder_new();
    if (!d->dec) {
        Py_DECREF(d);
        return PyErr_NoMemory();
    }
    d->strict = strict;
    return (PyObject *)d;
}

static void decoder_dealloc(decoder_object *d) {
    qdl_decoder_free(d->dec);
    PyMem_Free(d->buf);
    Py_XDECREF(d->error);
    Py_TYPE(d)->tp_free((PyObject *)d);
}

/* Room for n more bytes after those held, which move to the front first. */
static int make_room(decoder_object *d, size_t n) {
    size_t held = d->end - d->start;
    if (d->start && (d->cap - d->end < n || d->start >= held)) {
        memmove(d->buf, d->buf + d->start, held);
        d->start = 0;
        d->end = held;
    }
    if (d->cap - d->end >= n) return 0;
    if (n > PY_SSIZE_T_MAX - held) {
        PyErr_NoMemory();
        return -1;
    }
    size_t cap = d->cap ? d->cap : 4096;
    while (cap < held + n) cap = cap > PY_SSIZE_T_MAX / 2 ? held + n : cap * 2;
    unsigned char *p = PyMem_Realloc(d->buf, cap);
    if (!p) {
        PyErr_NoMemory();
        return -1;
    }
    d->buf = p;
    d->cap = cap;
    return 0;
}

/* The current exception, kept to be raised by the next call. */
static void keep_error(decoder_object *d) {
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    PyErr_NormalizeException(&type, &value, &trace);
    if (trace) PyException_SetTraceback(value, trace);
    Py_XDECREF(type);
    Py_XDECREF(trace);
    d->error = value;
}

static PyObject *raise_kept(decoder_object *d) {
    PyErr_SetObject((PyObject *)Py_TYPE(d->error), d->error);
    return NULL;
}

/* Decodes what the bytes held complete, into out. 0, or -1 with the error
 * set. */
static int decode_held(decoder_object *d, PyObject *out) {
    while (d->end > d->start && d->end - d->start >= d->wait_for) {
        const unsigned char *p = d->buf + d->start;
        uint64_t n = d->end - d->start, off = 0;
        int32_t error = 0;
        qdl_value *v = qdl_parse_more(d->dec, p, n, &off, &error);
        if (!v) {
            if (error == QDL_ERR_INCOMPLETE) {
                d->wait_for = off;
                return 0;
            }
            qdl_decoder_reset(d->dec);
            qpy_raise_decode_failure(p, n, off, error, d->base, d->base + n);
            return -1;
        }
        int strict_fault = d->strict ? qpy_check_strict(v, d->base) : 0;
        qdl_free(v);
        if (strict_fault < 0) return -1;
        PyObject *obj = qpy_build(p, off);
        if (!obj) return -1;
        int r = PyList_Append(out, obj);
        Py_DECREF(obj);
        if (r < 0) return -1;
        d->start += off;
        d->base += off;
        d->wait_for = 0;
    }
    return 0;
}

static PyObject *decoder_feed(decoder_object *d, PyObject *chunk) {
    if (d->error) return raise_kept(d);
    qpy_input in;
    if (qpy_input_get(chunk, &in) < 0) return NULL;
    if (make_room(d, (size_t)in.len) < 0) {
        qpy_input_release(&in);
        return NULL;
    }
    if (in.len) memcpy(d->buf + d->end, in.data, (size_t)in.len);
    d->end += (size_t)in.len;
    qpy_input_release(&in);
    PyObject *out = PyList_New(0);
    if (!out) return NULL;
    if (decode_held(d, out) < 0) {
        if (!PyErr_ExceptionMatches(qpy_DecodeError) || PyList_GET_SIZE(out) == 0) {
            Py_DECREF(out);
            return NULL;
        }
        /* The values before the fault are the caller's; the fault is
         * raised by the next call. */
        keep_error(d);
    }
    if (d->start == d->end) {
        d->start = d->end = 0;
        if (d->cap > (1u << 20)) {
            PyMem_Free(d->buf);
            d->buf = NULL;
            d->cap = 0;
        }
    }
    return out;
}

static PyObject *decoder_close(decoder_object *d, PyObject *unused) {
    (void)unused;
    if (d->error) return raise_kept(d);
    if (d->end > d->start) {
        uint64_t at = d->base + (d->end - d->start);
        qdl_decoder_reset(d->dec);
        d->base = at;
        d->start = d->end = 0;
        d->wait_for = 0;
        return qpy_raise_at(qpy_IncompleteError, "the input ends inside a value", at);
    }
    Py_RETURN_NONE;
}

static PyMethodDef decoder_methods[] = {
    {"feed", (PyCFunction)decoder_feed, METH_O,
     "feed(chunk, /) -> list\n--\n\n"
     "Takes the next bytes of the stream and returns the values that they complete,\n"
     "in order (an empty list when none). Invalid bytes raise DecodeError, with pos\n"
     "counted from the start of the stream; when values came before them in the\n"
     "same chunk, those are returned and the next call raises."},
    {"close", (PyCFunction)decoder_close, METH_NOARGS,
     "close() -> None\n--\n\n"
     "Ends the stream: IncompleteError when the bytes of an unfinished value are held."},
    {NULL, NULL, 0, NULL},
};

PyTypeObject qpy_DecoderType = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "quandrel.Decoder",
    .tp_basicsize = sizeof(decoder_object),
    .tp_dealloc = (destructor)decoder_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "Decoder(*, strict=False)\n--\n\n"
              "Values from a stream of bytes that arrive in pieces (as\n"
              "asyncio.Protocol.data_received gets them): feed() each piece, close() at the end.",
    .tp_methods = decoder_methods,
    .tp_new = decoder_new,
};
