/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * dumps: Python objects written as bencode through the library's writer,
 * which checks the structure, writes integers of any length and sorts
 * keys. One loop with a stack of the open containers, so that no nesting
 * recurses; an object that holds itself is found once the stack is deep.
 */
#include <string.h>

#include "module.h"

PyObject *qpy_Mapping;
PyObject *qpy_int_to_digits;

enum { in_list, in_dict, in_items };

typedef struct {
    PyObject *obj;   /* the container */
    PyObject *items; /* a Mapping's items, listed; else null */
    PyObject *key;   /* a dictionary's key being written, for messages */
    Py_ssize_t i;    /* the next item's index, or PyDict_Next's place */
    int kind;
    int tracked;     /* in the set of open containers */
    int str_keys, bytes_keys;
} frame;

/* Containers open deeper than this are kept in a set, so that one that
 * holds itself is refused rather than written until memory runs out. */
#define UNTRACKED_DEPTH 1000

typedef struct {
    qdl_writer *w;
    int sort;
    frame *frames;
    size_t depth, cap;
    frame local[32];
    PyObject *open_set;
} encoder;

/* Where the object being written stands, as subscripts from the top. */
static PyObject *path_of(const encoder *e, size_t levels) {
    PyObject *parts = PyList_New(0);
    if (!parts) return NULL;
    for (size_t d = 0; d < levels; ++d) {
        const frame *f = &e->frames[d];
        PyObject *s = f->kind == in_list ? PyUnicode_FromFormat("[%zd]", f->i - 1)
                      : f->key           ? PyUnicode_FromFormat("[%R]", f->key)
                                         : PyUnicode_FromString("");
        if (!s || PyList_Append(parts, s) < 0) {
            Py_XDECREF(s);
            Py_DECREF(parts);
            return NULL;
        }
        Py_DECREF(s);
    }
    PyObject *empty = PyUnicode_FromString("");
    PyObject *joined = empty ? PyUnicode_Join(empty, parts) : NULL;
    Py_XDECREF(empty);
    Py_DECREF(parts);
    return joined;
}

/* The error for o, which cannot be written where the first levels of open
 * containers put it: "at" the item there, or "in" the dictionary there. */
static int refuse(const encoder *e, PyObject *exc, const char *what, PyObject *obj, size_t levels, const char *where) {
    PyObject *path = path_of(e, levels);
    if (!path) return -1;
    if (PyUnicode_GetLength(path) == 0)
        PyErr_Format(exc, "%s of type %.200s cannot be bencoded (%s the top level)", what, Py_TYPE(obj)->tp_name,
                     where);
    else
        PyErr_Format(exc, "%s of type %.200s cannot be bencoded (%s %U)", what, Py_TYPE(obj)->tp_name, where, path);
    Py_DECREF(path);
    return -1;
}

/* Two keys of the innermost dictionary are equal as bytes. */
static int repeated_key(const encoder *e) {
    PyObject *path = path_of(e, e->depth - 1);
    if (!path) return -1;
    if (PyUnicode_GetLength(path) == 0)
        PyErr_SetString(PyExc_ValueError, "two keys are equal as bytes (in the dictionary at the top level)");
    else
        PyErr_Format(PyExc_ValueError, "two keys are equal as bytes (in the dictionary at %U)", path);
    Py_DECREF(path);
    return -1;
}

static int written(int32_t r) {
    if (r == 0) return 0;
    if (r == QDL_ERR_NOMEM)
        PyErr_NoMemory();
    else
        PyErr_Format(PyExc_SystemError, "quandrel's writer refused a write: %s", qdl_error_text(r));
    return -1;
}

static int write_int(encoder *e, PyObject *o) {
    int overflow = 0;
    long long n = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (!overflow) {
        if (n == -1 && PyErr_Occurred()) return -1;
        return written(qdl_write_int(e->w, n));
    }
    /* int's own text, not a subclass's; past the limit on digits that
     * sys.set_int_max_str_digits sets, the Python part's. */
    PyObject *text = PyLong_Type.tp_repr(o);
    if (!text && PyErr_ExceptionMatches(PyExc_ValueError)) {
        PyErr_Clear();
        text = PyObject_CallOneArg(qpy_int_to_digits, o);
    }
    if (!text) return -1;
    Py_ssize_t len;
    const char *digits = PyUnicode_AsUTF8AndSize(text, &len);
    int r = digits ? written(qdl_write_int_digits(e->w, digits, (uint64_t)len)) : -1;
    Py_DECREF(text);
    return r;
}

/* A string from bytes, bytearray, memoryview or str; 1 when o is none of
 * them (nothing written). */
static int write_string(encoder *e, PyObject *o) {
    if (PyBytes_Check(o)) return written(qdl_write_str(e->w, PyBytes_AS_STRING(o), (uint64_t)PyBytes_GET_SIZE(o)));
    if (PyUnicode_Check(o)) {
        Py_ssize_t len;
        const char *s = PyUnicode_AsUTF8AndSize(o, &len);
        if (!s) return -1;
        return written(qdl_write_str(e->w, s, (uint64_t)len));
    }
    if (PyByteArray_Check(o))
        return written(qdl_write_str(e->w, PyByteArray_AS_STRING(o), (uint64_t)PyByteArray_GET_SIZE(o)));
    if (PyMemoryView_Check(o)) {
        Py_buffer b;
        if (PyObject_GetBuffer(o, &b, PyBUF_C_CONTIGUOUS) < 0) return -1;
        int r = written(qdl_write_str(e->w, b.buf, (uint64_t)b.len));
        PyBuffer_Release(&b);
        return r;
    }
    return 1;
}

static int open_container(encoder *e, PyObject *o, PyObject *items, int kind) {
    if (e->depth == e->cap) {
        size_t cap = e->cap * 2;
        frame *p = e->frames == e->local ? PyMem_Malloc(cap * sizeof(frame)) : PyMem_Realloc(e->frames, cap * sizeof(frame));
        if (!p) {
            Py_XDECREF(items);
            PyErr_NoMemory();
            return -1;
        }
        if (e->frames == e->local) memcpy(p, e->local, e->depth * sizeof(frame));
        e->frames = p;
        e->cap = cap;
    }
    int tracked = 0;
    if (e->depth >= UNTRACKED_DEPTH) {
        if (!e->open_set && !(e->open_set = PySet_New(NULL))) goto fail;
        PyObject *id = PyLong_FromVoidPtr(o);
        if (!id) goto fail;
        int seen = PySet_Contains(e->open_set, id);
        if (seen == 0) seen = PySet_Add(e->open_set, id) < 0 ? -1 : 0;
        Py_DECREF(id);
        if (seen < 0) goto fail;
        if (seen) {
            refuse(e, PyExc_ValueError, "a container that holds itself, an object", o, e->depth, "at");
            goto fail;
        }
        tracked = 1;
    }
    int32_t r = kind == in_list ? qdl_write_list(e->w) : qdl_write_dict(e->w);
    if (written(r) < 0) goto fail;
    Py_INCREF(o);
    e->frames[e->depth++] = (frame){o, items, NULL, 0, kind, tracked, 0, 0};
    return 0;
fail:
    Py_XDECREF(items);
    return -1;
}

static void close_frame(encoder *e) {
    frame *f = &e->frames[--e->depth];
    if (f->tracked) {
        PyObject *id = PyLong_FromVoidPtr(f->obj);
        if (id) {
            if (PySet_Discard(e->open_set, id) < 0) PyErr_Clear();
            Py_DECREF(id);
        } else {
            PyErr_Clear();
        }
    }
    Py_DECREF(f->obj);
    Py_XDECREF(f->items);
    Py_XDECREF(f->key);
}

/* Writes o: a scalar whole, a container opened (its items follow). */
static int write_one(encoder *e, PyObject *o) {
    if (PyLong_Check(o)) return write_int(e, o);
    int r = write_string(e, o);
    if (r <= 0) return r;
    if (PyList_Check(o) || PyTuple_Check(o)) return open_container(e, o, NULL, in_list);
    if (PyDict_Check(o)) return open_container(e, o, NULL, in_dict);
    if (PyObject_TypeCheck(o, &qpy_ViewType)) {
        const qpy_View *v = (const qpy_View *)o;
        return written(qdl_write_value(e->w, v->value, v->pos));
    }
    if (PyObject_TypeCheck(o, &qpy_RawType)) return written(qdl_write_value(e->w, ((const qpy_Raw *)o)->value, 0));
    int mapping = PyObject_IsInstance(o, qpy_Mapping);
    if (mapping < 0) return -1;
    if (mapping) {
        PyObject *view = PyMapping_Items(o);
        PyObject *items = view ? PySequence_List(view) : NULL;
        Py_XDECREF(view);
        if (!items) return -1;
        return open_container(e, o, items, in_items);
    }
    return refuse(e, PyExc_TypeError, "an object", o, e->depth, "at");
}

static int write_key(encoder *e, frame *f, PyObject *key) {
    Py_INCREF(key);
    Py_XSETREF(f->key, key);
    if (PyBytes_Check(key)) {
        f->bytes_keys = 1;
    } else if (PyUnicode_Check(key)) {
        f->str_keys = 1;
    } else {
        return refuse(e, PyExc_TypeError, "a dictionary key", key, e->depth - 1, "in the dictionary at");
    }
    return write_string(e, key);
}

/* Keys in the mapping's own order are not sorted, so two that are equal
 * as bytes (a str and its UTF-8 as bytes) are looked for here, where both
 * kinds were keys. */
static int check_distinct_keys(encoder *e, frame *f) {
    PyObject *seen = PySet_New(NULL);
    if (!seen) return -1;
    Py_ssize_t n = 0, pos = 0;
    PyObject *key, *value;
    PyObject *items = f->items;
    for (;;) {
        if (items) {
            if (pos == PyList_GET_SIZE(items)) break;
            key = PyTuple_GET_ITEM(PyList_GET_ITEM(items, pos), 0);
            ++pos;
        } else if (!PyDict_Next(f->obj, &pos, &key, &value)) {
            break;
        }
        PyObject *b = PyUnicode_Check(key) ? PyUnicode_AsUTF8String(key) : (Py_INCREF(key), key);
        if (!b || PySet_Add(seen, b) < 0) {
            Py_XDECREF(b);
            Py_DECREF(seen);
            return -1;
        }
        Py_DECREF(b);
        ++n;
    }
    int repeated = PySet_GET_SIZE(seen) != n;
    Py_DECREF(seen);
    return repeated ? repeated_key(e) : 0;
}

/* The next object to write in the innermost container, with its key
 * written first; null when the container is done (or on an error, then
 * set). A new reference. */
static PyObject *next_item(encoder *e, frame *f, int *failed) {
    *failed = 0;
    PyObject *item = NULL;
    if (f->kind == in_list) {
        PyObject *seq = f->obj;
        Py_ssize_t n = PyList_Check(seq) ? PyList_GET_SIZE(seq) : PyTuple_GET_SIZE(seq);
        if (f->i >= n) return NULL;
        item = PyList_Check(seq) ? PyList_GET_ITEM(seq, f->i) : PyTuple_GET_ITEM(seq, f->i);
        ++f->i;
    } else if (f->kind == in_dict) {
        PyObject *key;
        if (!PyDict_Next(f->obj, &f->i, &key, &item)) return NULL;
        if (write_key(e, f, key) < 0) goto fail;
    } else {
        if (f->i >= PyList_GET_SIZE(f->items)) return NULL;
        PyObject *pair = PyList_GET_ITEM(f->items, f->i);
        ++f->i;
        if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) {
            PyErr_SetString(PyExc_TypeError, "a Mapping's items() must be pairs");
            goto fail;
        }
        if (write_key(e, f, PyTuple_GET_ITEM(pair, 0)) < 0) goto fail;
        item = PyTuple_GET_ITEM(pair, 1);
    }
    Py_INCREF(item);
    return item;
fail:
    *failed = 1;
    return NULL;
}

static int encode(encoder *e, PyObject *top) {
    PyObject *o = top;
    Py_INCREF(o);
    for (;;) {
        int r = write_one(e, o);
        Py_DECREF(o);
        if (r < 0) return -1;
        for (;;) {
            if (e->depth == 0) return 0;
            frame *f = &e->frames[e->depth - 1];
            int failed;
            o = next_item(e, f, &failed);
            if (failed) return -1;
            if (o) break;
            if (f->kind != in_list && !e->sort && f->str_keys && f->bytes_keys && check_distinct_keys(e, f) < 0)
                return -1;
            int32_t end = qdl_write_end(e->w);
            if (end == QDL_ERR_DUPLICATE) return repeated_key(e);
            if (written(end) < 0) return -1;
            close_frame(e);
        }
    }
}

/* A writer of each kind kept between calls; a call made while one is in
 * use (dumps from a Mapping's items()) gets its own. */
static qdl_writer *kept[2];
static int kept_busy[2];

PyObject *qpy_dumps(PyObject *module, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    (void)module;
    static const char *const usage = "dumps(obj, /, *, sort_keys=True)";
    if (nargs != 1) {
        PyErr_Format(PyExc_TypeError, "%s takes exactly one positional argument", usage);
        return NULL;
    }
    int sort = 1;
    for (Py_ssize_t i = 0; kwnames && i < PyTuple_GET_SIZE(kwnames); ++i) {
        PyObject *name = PyTuple_GET_ITEM(kwnames, i);
        if (!PyUnicode_Check(name) || PyUnicode_CompareWithASCIIString(name, "sort_keys") != 0) {
            PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument %R", usage, name);
            return NULL;
        }
        sort = PyObject_IsTrue(args[nargs + i]);
        if (sort < 0) return NULL;
    }
    encoder e = {0};
    e.sort = sort;
    e.frames = e.local;
    e.cap = sizeof e.local / sizeof *e.local;
    int own = kept_busy[sort];
    if (own) {
        e.w = qdl_writer_new(sort ? QDL_WRITE_SORT_KEYS : 0);
    } else {
        if (!kept[sort]) kept[sort] = qdl_writer_new(sort ? QDL_WRITE_SORT_KEYS : 0);
        e.w = kept[sort];
        kept_busy[sort] = 1;
    }
    if (!e.w) {
        kept_busy[sort] = own ? kept_busy[sort] : 0;
        return PyErr_NoMemory();
    }
    PyObject *out = NULL;
    if (encode(&e, args[0]) == 0) {
        uint64_t len = 0;
        const unsigned char *data = qdl_writer_data(e.w, &len);
        out = PyBytes_FromStringAndSize((const char *)data, (Py_ssize_t)len);
    }
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    while (e.depth) close_frame(&e);
    Py_XDECREF(e.open_set);
    PyErr_Restore(type, value, trace);
    if (e.frames != e.local) PyMem_Free(e.frames);
    uint64_t held = 0;
    qdl_writer_data(e.w, &held);
    if (own) {
        qdl_writer_free(e.w);
    } else if (held > (1u << 20)) {
        /* Not kept: its buffer would stay as large as the largest output. */
        qdl_writer_free(e.w);
        kept[sort] = NULL;
        kept_busy[sort] = 0;
    } else {
        qdl_writer_reset(e.w);
        kept_busy[sort] = 0;
    }
    return out;
}
