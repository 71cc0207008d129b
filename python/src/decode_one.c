/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The bytes of an argument, one value decoded from them, and the
 * exceptions that say why not: the library's reason and offset, extra
 * data, and keys out of order under strict.
 */
#include "module.h"

PyObject *qpy_DecodeError;
PyObject *qpy_IncompleteError;

/* Returns 0, or -1 with an exception set. Exact bytes are read in place and no reference is taken,
   so the caller keeps obj alive while it uses in->data. */
int qpy_input_get(PyObject *obj, qpy_input *in) {
    in->has_view = 0;
    if (PyBytes_CheckExact(obj)) {
        in->data = (const unsigned char *)PyBytes_AS_STRING(obj);
        in->len = (uint64_t)PyBytes_GET_SIZE(obj);
        return 0;
    }
    if (PyUnicode_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "a bytes-like object is required, not '%.200s'", Py_TYPE(obj)->tp_name);
        return -1;
    }
    /* Bytes subclasses come this way too. On failure has_view is still 0, so a later release does
       nothing. */
    if (PyObject_GetBuffer(obj, &in->view, PyBUF_C_CONTIGUOUS) < 0) return -1;
    in->has_view = 1;
    in->data = (const unsigned char *)in->view.buf;
    in->len = (uint64_t)in->view.len;
    return 0;
}

void qpy_input_release(qpy_input *in) {
    if (in->has_view) PyBuffer_Release(&in->view);
    in->has_view = 0;
}

/* Returns NULL even on success, so callers can return its result directly; if building the
   exception fails, that failure's own exception stays set. */
PyObject *qpy_raise_at(PyObject *cls, const char *msg, uint64_t pos) {
    PyObject *e = PyObject_CallFunction(cls, "sK", msg, (unsigned long long)pos);
    if (e) {
        PyErr_SetObject(cls, e);
        Py_DECREF(e);
    }
    return NULL;
}

/* off counts from data, whose first byte is at base: base 100 and off 7 give pos 107.
   incomplete_pos is already absolute, so base is not added. */
PyObject *qpy_raise_decode_failure(const unsigned char *data, uint64_t len, uint64_t off, int32_t error,
                                   uint64_t base, uint64_t incomplete_pos) {
    switch (error) {
    case QDL_ERR_INCOMPLETE:
        return qpy_raise_at(qpy_IncompleteError, "the input ends inside a value", incomplete_pos);
    case QDL_ERR_INVALID:
        return qpy_raise_at(qpy_DecodeError, qdl_invalid_reason(data, len, off), base + off);
    default:
        return PyErr_NoMemory();
    }
}

int qpy_check_strict(const qdl_value *v, uint64_t base) {
    uint64_t bad = 0;
    int32_t r = qdl_check_canonical(v, 0, &bad);
    if (r == 0) return 0;
    if (r == QDL_ERR_NOMEM) {
        PyErr_NoMemory();
        return -1;
    }
    qpy_raise_at(qpy_DecodeError, qdl_error_text(r), base + bad);
    return -1;
}

/* pos must not exceed in->len, or the unsigned n wraps. The caller frees the returned value with
   qdl_free; *end is set only on success. */
qdl_value *qpy_decode_one(const qpy_input *in, uint64_t pos, int whole, int strict, uint64_t *end) {
    const unsigned char *d = in->data + pos;
    uint64_t n = in->len - pos, off = 0;
    int32_t error = 0;
    qdl_value *v = qdl_parse(d, n, &off, &error);
    if (!v) {
        qpy_raise_decode_failure(d, n, off, error, pos, in->len);
        return NULL;
    }
    /* A key out of order comes before any extra data after the value. */
    if (strict && qpy_check_strict(v, pos) < 0) {
        qdl_free(v);
        return NULL;
    }
    /* off is now the length of the value: i1ei2e at pos 0 gives off 3 against n 6, so the error is
       at 3. */
    if (whole && off != n) {
        qdl_free(v);
        qpy_raise_at(qpy_DecodeError, "extra data", pos + off);
        return NULL;
    }
    *end = pos + off;
    return v;
}
