/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Raw: bencoded bytes checked to be exactly one value, which dumps writes
 * as they are, as it writes a View.
 */
#include <string.h>

#include "module.h"

/* Wraps one decoded value in an immutable Python object whose bytes can be read but not changed.
   Construction checks the data as exactly one value, but not strictly, so dictionaries with
   unsorted or repeated keys are accepted. Conversion, buffer export, repr, comparison and hash all
   read the same stored bytes, which live until the object is freed. */
static PyObject *raw_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
    static char *names[] = {"data", NULL};
    PyObject *data;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:Raw", names, &data)) return NULL;
    qpy_input in;
    if (qpy_input_get(data, &in) < 0) return NULL;
    uint64_t end;
    qdl_value *v = qpy_decode_one(&in, 0, 1, 0, &end);
    qpy_input_release(&in);
    if (!v) return NULL;
    qpy_Raw *r = (qpy_Raw *)type->tp_alloc(type, 0);
    if (!r) {
        /* No object owns v yet, so it is freed by hand. */
        qdl_free(v);
        return NULL;
    }
    r->value = v;
    return (PyObject *)r;
}

static void raw_dealloc(qpy_Raw *r) {
    qdl_free(r->value);
    Py_TYPE(r)->tp_free((PyObject *)r);
}

static const unsigned char *raw_bytes_of(const qpy_Raw *r, uint64_t *len) { return qdl_bytes(r->value, len); }

static PyObject *raw_bytes(qpy_Raw *r, PyObject *unused) {
    (void)unused;
    uint64_t len;
    const unsigned char *b = raw_bytes_of(r, &len);
    return PyBytes_FromStringAndSize((const char *)b, (Py_ssize_t)len);
}

static int raw_getbuffer(qpy_Raw *r, Py_buffer *buffer, int flags) {
    uint64_t len;
    const unsigned char *b = raw_bytes_of(r, &len);
    /* The export holds a reference to r, which keeps the bytes alive while the buffer is in use.
       The 1 marks it read-only, so a request for a writable buffer fails. */
    return PyBuffer_FillInfo(buffer, (PyObject *)r, (void *)b, (Py_ssize_t)len, 1, flags);
}

static PyObject *raw_repr(qpy_Raw *r) {
    PyObject *b = raw_bytes(r, NULL);
    if (!b) return NULL;
    PyObject *s = PyUnicode_FromFormat("quandrel.Raw(%R)", b);
    Py_DECREF(b);
    return s;
}

static PyObject *raw_richcompare(qpy_Raw *a, PyObject *other, int op) {
    /* Ordering, and anything that is not a Raw, is left to Python: Raw(b"i1e") == b"i1e" is False,
       and < raises TypeError. */
    if (!PyObject_TypeCheck(other, &qpy_RawType) || (op != Py_EQ && op != Py_NE)) Py_RETURN_NOTIMPLEMENTED;
    uint64_t an, bn;
    const unsigned char *ab = raw_bytes_of(a, &an), *bb = raw_bytes_of((qpy_Raw *)other, &bn);
    /* Lengths are compared first, so memcmp stays inside both. Dictionaries with the same pairs in
       another order are unequal. */
    int same = an == bn && memcmp(ab, bb, an) == 0;
    return PyBool_FromLong(op == Py_EQ ? same : !same);
}

static Py_hash_t raw_hash(qpy_Raw *r) {
    PyObject *b = raw_bytes(r, NULL);
    if (!b) return -1;
    /* Hashing the bytes gives equal Raws equal hashes, at the cost of a copy on each call. */
    Py_hash_t h = PyObject_Hash(b);
    Py_DECREF(b);
    return h;
}

static PyMethodDef raw_methods[] = {
    {"__bytes__", (PyCFunction)raw_bytes, METH_NOARGS, "The bencoded bytes."},
    {NULL, NULL, 0, NULL},
};

static PyBufferProcs raw_as_buffer = {
    .bf_getbuffer = (getbufferproc)raw_getbuffer,
};

/* Without the BASETYPE flag the type cannot be subclassed. */
PyTypeObject qpy_RawType = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "quandrel.Raw",
    .tp_basicsize = sizeof(qpy_Raw),
    .tp_dealloc = (destructor)raw_dealloc,
    .tp_repr = (reprfunc)raw_repr,
    .tp_hash = (hashfunc)raw_hash,
    .tp_as_buffer = &raw_as_buffer,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "Raw(data)\n--\n\n"
              "Bencoded bytes, checked to be exactly one value (else DecodeError), that\n"
              "dumps writes as they are: a value encoded once and sent many times, or\n"
              "bytes that must stay byte for byte what they were.",
    .tp_richcompare = (richcmpfunc)raw_richcompare,
    .tp_methods = raw_methods,
    .tp_new = raw_new,
};
