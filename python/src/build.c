/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Python objects from bencode that the library has checked: one pass over
 * the bytes with a stack of the objects made so far, so that no nesting
 * recurses. A container's items wait on that stack until its end, and then
 * go into a list or a dictionary of their exact number, made at once.
 * Building the objects is most of the time a decode takes, so dictionary
 * keys, which repeat from value to value, come from a small cache of bytes
 * objects, whose hashes are then known too.
 */
#include <string.h>

#include "module.h"

/* The cache: one slot for each hash of the key's bytes; a key that finds
 * another in its slot takes the slot. Keys longer than this are rare and
 * not kept. */
#define KEY_SLOTS 1024
#define KEY_LONGEST 32
static PyObject *key_slots[KEY_SLOTS];

void qpy_key_cache_clear(void) {
    for (size_t i = 0; i < KEY_SLOTS; ++i) Py_CLEAR(key_slots[i]);
}

static PyObject *key_object(const unsigned char *s, uint64_t n) {
    if (n > KEY_LONGEST) return PyBytes_FromStringAndSize((const char *)s, (Py_ssize_t)n);
    uint32_t h = 2166136261u;
    for (uint64_t i = 0; i < n; ++i) h = (h ^ s[i]) * 16777619u;
    h ^= h >> 15;
    PyObject **slot = &key_slots[h & (KEY_SLOTS - 1)];
    PyObject *k = *slot;
    if (k && (uint64_t)PyBytes_GET_SIZE(k) == n && memcmp(PyBytes_AS_STRING(k), s, n) == 0) {
        Py_INCREF(k);
        return k;
    }
    k = PyBytes_FromStringAndSize((const char *)s, (Py_ssize_t)n);
    if (!k) return NULL;
    Py_INCREF(k);
    Py_XSETREF(*slot, k);
    return k;
}

/* Past this many digits, int() of a text may be refused
 * (sys.get_int_max_str_digits); such integers are made by the Python
 * part, piece by piece. */
#define DIGITS_IN_ONE 4000

PyObject *qpy_int_from_text(const char *t, uint64_t n) {
    if (n <= 18) {
        /* Fits in int64 whatever the digits. */
        int negative = t[0] == '-';
        long long x = 0;
        for (uint64_t i = (uint64_t)negative; i < n; ++i) x = x * 10 + (t[i] - '0');
        return PyLong_FromLongLong(negative ? -x : x);
    }
    if (n <= DIGITS_IN_ONE) {
        char text[DIGITS_IN_ONE + 1];
        memcpy(text, t, n);
        text[n] = '\0';
        return PyLong_FromString(text, NULL, 10);
    }
    return PyObject_CallFunction(qpy_int_from_digits, "y#", t, (Py_ssize_t)n);
}

typedef struct {
    Py_ssize_t base; /* the first of its items on the stack */
    int dict;
} open_container;

/* A stack that starts in the caller's storage and moves to the heap. */
typedef struct {
    void *items;
    size_t count, cap, size;
    void *local;
} stack;

static int stack_grow(stack *s) {
    size_t cap = s->cap * 2;
    if (cap > PY_SSIZE_T_MAX / s->size) return -1;
    void *p;
    if (s->items == s->local) {
        p = PyMem_Malloc(cap * s->size);
        if (p) memcpy(p, s->items, s->count * s->size);
    } else {
        p = PyMem_Realloc(s->items, cap * s->size);
    }
    if (!p) return -1;
    s->items = p;
    s->cap = cap;
    return 0;
}

PyObject *qpy_build(const unsigned char *p, uint64_t len) {
    const unsigned char *const end = p + len;
    PyObject *local_objects[64];
    open_container local_open[32];
    stack objects = {local_objects, 0, 64, sizeof(PyObject *), local_objects};
    stack open = {local_open, 0, 32, sizeof(open_container), local_open};
    PyObject *result = NULL;

    for (;;) {
        const unsigned char c = *p;
        PyObject *obj;
        PyObject **items = objects.items;
        open_container *inner = open.count ? (open_container *)open.items + open.count - 1 : NULL;
        if (c >= '0' && c <= '9') {
            uint64_t n = (uint64_t)(c - '0');
            for (++p; *p != ':'; ++p) n = n * 10 + (uint64_t)(*p - '0');
            ++p;
            if (inner && inner->dict && ((objects.count - (size_t)inner->base) & 1) == 0)
                obj = key_object(p, n);
            else
                obj = PyBytes_FromStringAndSize((const char *)p, (Py_ssize_t)n);
            p += n;
        } else if (c == 'i') {
            const unsigned char *digits = p + 1;
            const unsigned char *e = memchr(digits, 'e', (size_t)(end - digits));
            obj = qpy_int_from_text((const char *)digits, (uint64_t)(e - digits));
            p = e + 1;
        } else if (c == 'l' || c == 'd') {
            if (open.count == open.cap && stack_grow(&open) < 0) {
                PyErr_NoMemory();
                goto fail;
            }
            open_container *o = (open_container *)open.items + open.count++;
            o->base = (Py_ssize_t)objects.count;
            o->dict = c == 'd';
            ++p;
            continue;
        } else { /* the 'e' of the innermost container */
            Py_ssize_t base = inner->base, n = (Py_ssize_t)objects.count - base;
            --open.count;
            if (!inner->dict) {
                obj = PyList_New(n);
                if (obj) {
                    if (n) memcpy(((PyListObject *)obj)->ob_item, items + base, (size_t)n * sizeof(PyObject *));
                    objects.count = (size_t)base;
                }
            } else {
                obj = _PyDict_NewPresized(n / 2);
                for (Py_ssize_t i = base; obj && i < base + n; i += 2)
                    if (!PyDict_SetDefault(obj, items[i], items[i + 1])) Py_CLEAR(obj);  /* the first of repeated keys stays */
                if (obj) {
                    for (Py_ssize_t i = base; i < base + n; ++i) Py_DECREF(items[i]);
                    objects.count = (size_t)base;
                }
            }
            ++p;
        }
        if (!obj) goto fail;
        if (open.count == 0) {
            result = obj;
            break;
        }
        if (objects.count == objects.cap && stack_grow(&objects) < 0) {
            Py_DECREF(obj);
            PyErr_NoMemory();
            goto fail;
        }
        ((PyObject **)objects.items)[objects.count++] = obj;
    }
fail:
    for (size_t i = objects.count; i > 0; --i) Py_DECREF(((PyObject **)objects.items)[i - 1]);
    if (objects.items != objects.local) PyMem_Free(objects.items);
    if (open.items != open.local) PyMem_Free(open.items);
    return result;
}
