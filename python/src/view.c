/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * View: a list or a dictionary inside a decoded value, read in place. It
 * holds the value (the top View owns it, the Views inside it hold the top
 * one) and its position, and answers every question through the library's
 * reading calls, so nothing is built that is not asked for. The Python
 * part makes the two kinds Mapping and Sequence; the slots here serve
 * both, by the kind at the position.
 *
 * Views never change what they show. What they fill in when first asked
 * (a count, a list's item positions) is filled in while the GIL is held
 * and no Python code runs, so several threads may read one View.
 */
#include <string.h>

#include "module.h"

PyTypeObject *qpy_DictView;
PyTypeObject *qpy_ListView;

static int is_dict(const qpy_View *v) { return v->kind == QDL_DICT; }

/* Views freed and kept for the next ones: a View is made and freed for
 * almost every lookup, and the two classes' objects are of one size. */
#define KEPT_VIEWS 64
static qpy_View *kept_views[KEPT_VIEWS];
static int kept_count;

void qpy_view_free_list_clear(void) {
    while (kept_count) PyObject_GC_Del(kept_views[--kept_count]);
}

PyObject *qpy_view_new(qdl_value *value, PyObject *owner, uint64_t pos) {
    int32_t kind = qdl_type(value, pos);
    PyTypeObject *type = kind == QDL_DICT ? qpy_DictView : qpy_ListView;
    if (!type) {
        if (!owner) qdl_free(value);
        PyErr_SetString(PyExc_RuntimeError, "quandrel's View classes are not set up");
        return NULL;
    }
    qpy_View *v;
    if (kept_count) {
        v = kept_views[--kept_count];
        PyObject_Init((PyObject *)v, type);
    } else {
        v = (qpy_View *)type->tp_alloc(type, 0);
        if (!v) {
            if (!owner) qdl_free(value);
            return NULL;
        }
        /* A View holds no object but the top View, which holds none, so
         * it is never part of a cycle: the collector need not follow it. */
        if (PyObject_IS_GC((PyObject *)v)) PyObject_GC_UnTrack(v);
    }
    v->kind = kind;
    v->value = value;
    Py_XINCREF(owner);
    v->owner = owner;
    v->pos = pos;
    v->count = -1;
    v->index = NULL;
    return (PyObject *)v;
}

PyObject *qpy_view_item(qpy_View *parent, uint64_t pos) {
    const qdl_value *value = parent->value;
    switch (qdl_type(value, pos)) {
    case QDL_INTEGER: {
        int64_t n;
        if (qdl_int64(value, pos, &n) == 0) return PyLong_FromLongLong(n);
        uint64_t len = 0;
        const char *digits = qdl_int_digits(value, pos, &len);
        return qpy_int_from_text(digits, len);
    }
    case QDL_STRING: {
        uint64_t len = 0;
        const unsigned char *s = qdl_str(value, pos, &len);
        return PyBytes_FromStringAndSize((const char *)s, (Py_ssize_t)len);
    }
    default:
        return qpy_view_new(parent->value, parent->owner ? parent->owner : (PyObject *)parent, pos);
    }
}

static void view_release(qpy_View *v) {
    PyObject *owner = v->owner;
    PyMem_Free(v->index);
    v->index = NULL;
    if (owner)
        Py_DECREF(owner);
    else
        qdl_free(v->value);
}

static void view_dealloc(qpy_View *v) {
    view_release(v);
    Py_TYPE(v)->tp_free((PyObject *)v);
}

/* The dealloc of the Python part's two classes, which add nothing to a
 * View (no __dict__, no weak references, no finalizer): what the generic
 * one does for them, with the object kept when there is room. */
void qpy_view_recycle(PyObject *o) {
    PyTypeObject *type = Py_TYPE(o);
    PyObject_GC_UnTrack(o);
    if (kept_count < KEPT_VIEWS) {
        kept_views[kept_count++] = (qpy_View *)o;
        view_release((qpy_View *)o);
    } else {
        view_release((qpy_View *)o);
        type->tp_free(o);
    }
    Py_DECREF(type);
}

/* The bytes of a key as a lookup takes it: bytes, any other bytes-like
 * object, or a str by its UTF-8. 1 when found, 0 when key is not of such a
 * type (so no key of the view's can equal it), -1 on an error. */
typedef struct {
    const void *data;
    Py_ssize_t len;
    Py_buffer view;
    int has_view;
} key_bytes;

static int key_get(PyObject *key, key_bytes *k) {
    k->has_view = 0;
    if (PyBytes_Check(key)) {
        k->data = PyBytes_AS_STRING(key);
        k->len = PyBytes_GET_SIZE(key);
        return 1;
    }
    if (PyUnicode_Check(key)) {
        k->data = PyUnicode_AsUTF8AndSize(key, &k->len);
        if (!k->data) {
            /* A str that has no UTF-8 (a lone surrogate) is no key here. */
            if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return -1;
            PyErr_Clear();
            return 0;
        }
        return 1;
    }
    if (PyObject_CheckBuffer(key) && PyObject_GetBuffer(key, &k->view, PyBUF_C_CONTIGUOUS) == 0) {
        k->has_view = 1;
        k->data = k->view.buf;
        k->len = k->view.len;
        return 1;
    }
    PyErr_Clear();
    return 0;
}

static void key_release(key_bytes *k) {
    if (k->has_view) PyBuffer_Release(&k->view);
}

/* The value of key in the dictionary; QDL_NONE when it has none, and on an
 * error with it set. */
static uint64_t dict_lookup(qpy_View *v, PyObject *key, int *failed) {
    key_bytes k;
    int r = key_get(key, &k);
    *failed = r < 0;
    if (r <= 0) return QDL_NONE;
    uint64_t pos = qdl_dict_get(v->value, v->pos, k.data, (uint64_t)k.len);
    key_release(&k);
    return pos;
}

/* Whether the key at pos is the first pair with its key. Keys in strictly
 * increasing order so far cannot repeat one before them, so that a
 * canonical dictionary is walked once; after the first that is not, each
 * key is looked up. */
typedef struct {
    int ordered;
    const unsigned char *last;
    uint64_t last_len;
} key_order;

static int first_of_key(const qpy_View *v, uint64_t pos, key_order *o) {
    uint64_t len = 0;
    const unsigned char *k = qdl_str(v->value, pos, &len);
    if (o->ordered) {
        int after = 1;
        if (o->last) {
            uint64_t n = len < o->last_len ? len : o->last_len;
            int c = n ? memcmp(o->last, k, n) : 0;
            after = c < 0 || (c == 0 && o->last_len < len);
        }
        if (after) {
            o->last = k;
            o->last_len = len;
            return 1;
        }
        o->ordered = 0;
    }
    return qdl_dict_get(v->value, v->pos, k, len) == qdl_next(v->value, pos);
}

static Py_ssize_t view_len(qpy_View *v) {
    if (v->count >= 0) return v->count;
    uint64_t n = 0;
    if (is_dict(v)) {
        key_order o = {1, NULL, 0};
        for (uint64_t k = qdl_first(v->value, v->pos); k != QDL_NONE; k = qdl_next(v->value, qdl_next(v->value, k)))
            n += (uint64_t)first_of_key(v, k, &o);
    } else {
        n = qdl_count(v->value, v->pos);
    }
    v->count = (Py_ssize_t)n;
    return v->count;
}

/* A list's item positions, found once on the first lookup by index, so
 * that every later one is direct. Null when memory is short: lookups then
 * walk. */
static const uint64_t *list_index(qpy_View *v) {
    if (v->index) return v->index;
    Py_ssize_t n = view_len(v);
    if (n == 0) return NULL;
    uint64_t *index = PyMem_Malloc((size_t)n * sizeof(uint64_t));
    if (!index) return NULL;
    Py_ssize_t i = 0;
    for (uint64_t p = qdl_first(v->value, v->pos); p != QDL_NONE && i < n; p = qdl_next(v->value, p)) index[i++] = p;
    v->index = index;
    return index;
}

static uint64_t list_at(qpy_View *v, Py_ssize_t i) {
    const uint64_t *index = list_index(v);
    return index ? index[i] : qdl_list_at(v->value, v->pos, (uint64_t)i);
}

static PyObject *view_subscript(qpy_View *v, PyObject *key) {
    if (is_dict(v)) {
        int failed;
        uint64_t pos = dict_lookup(v, key, &failed);
        if (failed) return NULL;
        if (pos == QDL_NONE) {
            PyErr_SetObject(PyExc_KeyError, key);
            return NULL;
        }
        return qpy_view_item(v, pos);
    }
    if (PyIndex_Check(key)) {
        Py_ssize_t i = PyNumber_AsSsize_t(key, PyExc_IndexError);
        if (i == -1 && PyErr_Occurred()) return NULL;
        /* The first item needs neither the count nor the index, which
         * cost the whole list: a deep list is walked down level by level
         * at the cost of each level's first byte. */
        uint64_t pos = QDL_NONE;
        if (i == 0 && !v->index) {
            pos = qdl_first(v->value, v->pos);
        } else {
            Py_ssize_t n = view_len(v);
            if (i < 0) i += n;
            if (i >= 0 && i < n) pos = list_at(v, i);
        }
        if (pos == QDL_NONE) {
            PyErr_SetString(PyExc_IndexError, "View index out of range");
            return NULL;
        }
        return qpy_view_item(v, pos);
    }
    Py_ssize_t n = view_len(v);
    if (PySlice_Check(key)) {
        Py_ssize_t start, stop, step;
        if (PySlice_Unpack(key, &start, &stop, &step) < 0) return NULL;
        Py_ssize_t count = PySlice_AdjustIndices(n, &start, &stop, step);
        PyObject *out = PyList_New(count);
        if (!out) return NULL;
        for (Py_ssize_t j = 0, i = start; j < count; ++j, i += step) {
            PyObject *item = qpy_view_item(v, list_at(v, i));
            if (!item) {
                Py_DECREF(out);
                return NULL;
            }
            PyList_SET_ITEM(out, j, item);
        }
        return out;
    }
    PyErr_Format(PyExc_TypeError, "View indices must be integers or slices, not %.200s", Py_TYPE(key)->tp_name);
    return NULL;
}

static int view_contains(qpy_View *v, PyObject *key) {
    if (is_dict(v)) {
        int failed;
        uint64_t pos = dict_lookup(v, key, &failed);
        return failed ? -1 : pos != QDL_NONE;
    }
    for (uint64_t p = qdl_first(v->value, v->pos); p != QDL_NONE; p = qdl_next(v->value, p)) {
        PyObject *item = qpy_view_item(v, p);
        if (!item) return -1;
        int r = PyObject_RichCompareBool(item, key, Py_EQ);
        Py_DECREF(item);
        if (r != 0) return r;
    }
    return 0;
}

/* Iteration: a list's items, a dictionary's keys, in the input's order,
 * each key once. */
enum { keys_or_items, pairs, values };

typedef struct {
    PyObject_HEAD
    qpy_View *view;
    uint64_t pos;
    int dict;
    int yields; /* for a dictionary: its keys, (key, value) pairs or values */
    key_order order;
} view_iter;

static void view_iter_dealloc(view_iter *it) {
    Py_DECREF(it->view);
    PyObject_Free(it);
}

static PyObject *view_iter_next(view_iter *it) {
    const qdl_value *value = it->view->value;
    while (it->pos != QDL_NONE) {
        uint64_t p = it->pos;
        if (!it->dict) {
            it->pos = qdl_next(value, p);
            return qpy_view_item(it->view, p);
        }
        uint64_t v = qdl_next(value, p);
        it->pos = qdl_next(value, v);
        if (!first_of_key(it->view, p, &it->order)) continue;
        if (it->yields == keys_or_items) return qpy_view_item(it->view, p);
        if (it->yields == values) return qpy_view_item(it->view, v);
        PyObject *key = qpy_view_item(it->view, p);
        PyObject *item = key ? qpy_view_item(it->view, v) : NULL;
        if (!item) {
            Py_XDECREF(key);
            return NULL;
        }
        PyObject *pair = PyTuple_Pack(2, key, item);
        Py_DECREF(key);
        Py_DECREF(item);
        return pair;
    }
    return NULL;
}

static PyTypeObject view_iter_type = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "quandrel.ViewIterator",
    .tp_basicsize = sizeof(view_iter),
    .tp_dealloc = (destructor)view_iter_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_iter = PyObject_SelfIter,
    .tp_iternext = (iternextfunc)view_iter_next,
};

int qpy_view_types_ready(void) { return PyType_Ready(&view_iter_type); }

static PyObject *iter_of(qpy_View *v, int yields) {
    view_iter *it = PyObject_New(view_iter, &view_iter_type);
    if (!it) return NULL;
    Py_INCREF(v);
    it->view = v;
    it->pos = qdl_first(v->value, v->pos);
    it->dict = is_dict(v);
    it->yields = yields;
    it->order = (key_order){1, NULL, 0};
    return (PyObject *)it;
}

static PyObject *view_iter_new(qpy_View *v) { return iter_of(v, keys_or_items); }

/* For the Mapping's items() and values(), which would otherwise look up
 * each key again. */
static PyObject *view_pairs(qpy_View *v, PyObject *unused) {
    (void)unused;
    return iter_of(v, pairs);
}

static PyObject *view_values(qpy_View *v, PyObject *unused) {
    (void)unused;
    return iter_of(v, values);
}

static const unsigned char *view_span(const qpy_View *v, uint64_t *len) {
    uint64_t all = 0;
    const unsigned char *bytes = qdl_bytes(v->value, &all);
    *len = qdl_span(v->value, v->pos);
    return bytes + v->pos;
}

static PyObject *view_bytes(qpy_View *v, PyObject *unused) {
    (void)unused;
    uint64_t len;
    const unsigned char *b = view_span(v, &len);
    return PyBytes_FromStringAndSize((const char *)b, (Py_ssize_t)len);
}

static PyObject *view_loads(qpy_View *v, PyObject *unused) {
    (void)unused;
    uint64_t len;
    const unsigned char *b = view_span(v, &len);
    return qpy_build(b, len);
}

static int view_getbuffer(qpy_View *v, Py_buffer *buffer, int flags) {
    uint64_t len;
    const unsigned char *b = view_span(v, &len);
    return PyBuffer_FillInfo(buffer, (PyObject *)v, (void *)b, (Py_ssize_t)len, 1, flags);
}

static PyObject *view_repr(qpy_View *v) {
    uint64_t len;
    const unsigned char *b = view_span(v, &len);
    /* The bytes, shortened past a screenful. */
    Py_ssize_t shown = len > 200 ? 200 : (Py_ssize_t)len;
    PyObject *bytes = PyBytes_FromStringAndSize((const char *)b, shown);
    if (!bytes) return NULL;
    PyObject *r = PyUnicode_FromFormat("<quandrel.View %R%s>", bytes, shown < (Py_ssize_t)len ? "..." : "");
    Py_DECREF(bytes);
    return r;
}

static PyMethodDef view_methods[] = {
    {"__bytes__", (PyCFunction)view_bytes, METH_NOARGS, "The exact bencoding of this list or dictionary."},
    {"loads", (PyCFunction)view_loads, METH_NOARGS,
     "loads() -> list | dict\n--\n\nThe full Python object, as quandrel.loads of bytes(self) builds it."},
    {"_iter_items", (PyCFunction)view_pairs, METH_NOARGS, NULL},
    {"_iter_values", (PyCFunction)view_values, METH_NOARGS, NULL},
    {NULL, NULL, 0, NULL},
};

static PyMappingMethods view_as_mapping = {
    .mp_length = (lenfunc)view_len,
    .mp_subscript = (binaryfunc)view_subscript,
};

static PySequenceMethods view_as_sequence = {
    .sq_length = (lenfunc)view_len,
    .sq_contains = (objobjproc)view_contains,
};

static PyBufferProcs view_as_buffer = {
    .bf_getbuffer = (getbufferproc)view_getbuffer,
};

PyTypeObject qpy_ViewType = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "quandrel.View",
    .tp_basicsize = sizeof(qpy_View),
    .tp_dealloc = (destructor)view_dealloc,
    .tp_repr = (reprfunc)view_repr,
    .tp_as_sequence = &view_as_sequence,
    .tp_as_mapping = &view_as_mapping,
    .tp_as_buffer = &view_as_buffer,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "A list or dictionary inside bencoded bytes, read in place (made by quandrel.parse).\n\n"
              "A dictionary's View is a Mapping with bytes keys (a str key is looked up by its\n"
              "UTF-8), in the input's order, the first of repeated keys winning; a list's is a\n"
              "Sequence. Integers and strings inside come back as int and bytes, lists and\n"
              "dictionaries as Views. bytes(view) and the buffer protocol give its exact bytes.",
    .tp_iter = (getiterfunc)view_iter_new,
    .tp_methods = view_methods,
};
