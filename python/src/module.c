/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The module _quandrel: the decoding calls, dumps, and the types, over
 * libquandrel. quandrel/__init__.py makes the public module of it.
 */
#include <stdio.h>
#include <string.h>

#include "module.h"

/* Turns Python calls into checked decodes and readies the extension's types. A decoding call sorts
   out its arguments, borrows the bytes with qpy_input_get and has qpy_decode_one check them. Then
   it builds objects from those bytes, hands the decoded value to a View, or reports only success
   or failure. The classes it raises and the View classes it creates are process-wide globals. They
   are filled in by set_classes, which has to run after the module is created and before parse can
   return a View. */
PyObject *qpy_int_from_digits;

/* The keyword arguments of a call whose only one is strict (and, for
 * decode_prefix, pos). 0, or -1 with TypeError set. */
static int keywords(const char *fname, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, int *strict,
                    PyObject **pos) {
    /* In the fastcall convention the keyword values follow the positional ones in args, and
       kwnames is null when there are none. For decode_prefix(d, pos=3, strict=True), nargs is 1,
       so pos is args[1] and strict is args[2]. */
    for (Py_ssize_t i = 0; kwnames && i < PyTuple_GET_SIZE(kwnames); ++i) {
        PyObject *name = PyTuple_GET_ITEM(kwnames, i), *value = args[nargs + i];
        /* A pos already given by position makes *pos non-null, so a second one by keyword falls
           through to the TypeError below. */
        if (PyUnicode_CompareWithASCIIString(name, "strict") == 0) {
            if ((*strict = PyObject_IsTrue(value)) < 0) return -1;
        } else if (pos && PyUnicode_CompareWithASCIIString(name, "pos") == 0 && !*pos) {
            *pos = value;
        } else {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument %R", fname, name);
            return -1;
        }
    }
    return 0;
}

static int one_positional(const char *fname, Py_ssize_t nargs) {
    /* Keywords are not counted in nargs, so loads(data=x) arrives with 0 and is refused here. */
    if (nargs == 1) return 0;
    PyErr_Format(PyExc_TypeError, "%s() takes exactly one positional argument (%zd given)", fname, nargs);
    return -1;
}

static PyObject *loads(PyObject *module, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    (void)module;
    int strict = 0;
    /* The count is checked first, so args[0] exists from here on. */
    if (one_positional("loads", nargs) < 0 || keywords("loads", args, nargs, kwnames, &strict, NULL) < 0) return NULL;
    qpy_input in;
    if (qpy_input_get(args[0], &in) < 0) return NULL;
    uint64_t end;
    /* The decode is the check and yields the end; its value is dropped before the Python objects
       are built from the caller's own bytes. */
    qdl_value *v = qpy_decode_one(&in, 0, 1, strict, &end);
    PyObject *out = NULL;
    if (v) {
        qdl_free(v);
        out = qpy_build(in.data, end);
    }
    /* qpy_build reads in.data, so the input can be released only after it. */
    qpy_input_release(&in);
    return out;
}

static PyObject *decode_prefix(PyObject *module, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    (void)module;
    int strict = 0;
    PyObject *pos_arg = nargs >= 2 ? args[1] : NULL;
    if (nargs < 1 || nargs > 2) {
        PyErr_Format(PyExc_TypeError, "decode_prefix() takes 1 or 2 positional arguments (%zd given)", nargs);
        return NULL;
    }
    if (keywords("decode_prefix", args, nargs, kwnames, &strict, &pos_arg) < 0) return NULL;
    Py_ssize_t pos = 0;
    if (pos_arg) {
        /* Refuses floats and None, which have no __index__. */
        if (!PyIndex_Check(pos_arg)) {
            PyErr_Format(PyExc_TypeError, "pos must be an integer, not %.200s", Py_TYPE(pos_arg)->tp_name);
            return NULL;
        }
        /* The conversion comes before the buffer is taken, so a failure here has nothing to
           release. -1 is both a possible pos and the error mark, hence PyErr_Occurred; a real -1
           goes on to the range check and becomes ValueError. */
        pos = PyNumber_AsSsize_t(pos_arg, PyExc_OverflowError);
        if (pos == -1 && PyErr_Occurred()) return NULL;
    }
    qpy_input in;
    if (qpy_input_get(args[0], &in) < 0) return NULL;
    PyObject *out = NULL;
    /* A pos equal to the length passes, and the decoder answers for the empty rest. */
    if (pos < 0 || (uint64_t)pos > in.len) {
        PyErr_Format(PyExc_ValueError, "pos %zd is outside the data's %llu bytes", pos, (unsigned long long)in.len);
    } else {
        uint64_t end;
        qdl_value *v = qpy_decode_one(&in, (uint64_t)pos, 0, strict, &end);
        if (v) {
            qdl_free(v);
            /* end counts from the start of data, not from pos. With b"i1e3:abc" and pos 3, end is
               8, so 5 bytes are built and the answer is (b"abc", 8). */
            PyObject *obj = qpy_build(in.data + pos, end - (uint64_t)pos);
            /* N hands the reference to obj over to the pair, so it is not dropped here. */
            if (obj) out = Py_BuildValue("(NK)", obj, (unsigned long long)end);
        }
    }
    qpy_input_release(&in);
    return out;
}

static PyObject *parse(PyObject *module, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    (void)module;
    int strict = 0;
    if (one_positional("parse", nargs) < 0 || keywords("parse", args, nargs, kwnames, &strict, NULL) < 0) return NULL;
    qpy_input in;
    if (qpy_input_get(args[0], &in) < 0) return NULL;
    uint64_t end;
    qdl_value *v = qpy_decode_one(&in, 0, 1, strict, &end);
    /* The value is still read after this, so it must not depend on the caller's buffer. */
    qpy_input_release(&in);
    if (!v) return NULL;
    int32_t kind = qdl_type(v, 0);
    /* With a null owner the new View takes over v, and qpy_view_new frees it on its error paths,
       so v must not be freed here. */
    if (kind == QDL_LIST || kind == QDL_DICT) return qpy_view_new(v, NULL, 0);
    /* An integer or a string is itself, not a View. */
    uint64_t len = 0;
    const unsigned char *b = qdl_bytes(v, &len);
    PyObject *out = qpy_build(b, len);
    /* b points into v, so v has to outlive the build. */
    qdl_free(v);
    return out;
}

/* 0 when data is exactly one canonical value, else -1 with DecodeError (or
 * another error) set. */
static int canonical(PyObject *data) {
    qpy_input in;
    if (qpy_input_get(data, &in) < 0) return -1;
    uint64_t end;
    /* Both whole and strict are set: bytes after the value fail, as do unordered or repeated keys. */
    qdl_value *v = qpy_decode_one(&in, 0, 1, 1, &end);
    qpy_input_release(&in);
    qdl_free(v);
    return v ? 0 : -1;
}

static PyObject *check_canonical(PyObject *module, PyObject *data) {
    (void)module;
    if (canonical(data) < 0) return NULL;
    Py_RETURN_NONE;
}

static PyObject *is_canonical(PyObject *module, PyObject *data) {
    (void)module;
    if (canonical(data) == 0) Py_RETURN_TRUE;
    /* Only a DecodeError, or a subclass of it, means False. Other errors, such as a TypeError for
       an argument that is not bytes-like, go on to the caller. */
    if (!PyErr_ExceptionMatches(qpy_DecodeError)) return NULL;
    PyErr_Clear();
    Py_RETURN_FALSE;
}

/* What quandrel/__init__.py hands over: the exception classes, the View
 * classes that are Mapping and Sequence, collections.abc.Mapping, and the
 * conversions of integers past int's limit on digits. */
static PyObject *set_classes(PyObject *module, PyObject *args) {
    (void)module;
    PyObject *decode_error, *incomplete_error, *dict_view, *list_view, *mapping, *from_digits, *to_digits;
    /* O! makes sure that both View classes are type objects, which the casts below rely on. The
       references are borrowed from args. */
    if (!PyArg_ParseTuple(args, "OOO!O!OOO:_set_classes", &decode_error, &incomplete_error, &PyType_Type, &dict_view,
                          &PyType_Type, &list_view, &mapping, &from_digits, &to_digits))
        return NULL;
    if (!PyType_IsSubtype((PyTypeObject *)dict_view, &qpy_ViewType) ||
        !PyType_IsSubtype((PyTypeObject *)list_view, &qpy_ViewType)) {
        PyErr_SetString(PyExc_TypeError, "the View classes must derive from View");
        return NULL;
    }
    /* slots and given are matched by index, so their orders must stay the same. */
    PyObject **slots[] = {&qpy_DecodeError, &qpy_IncompleteError, (PyObject **)&qpy_DictView,
                          (PyObject **)&qpy_ListView, &qpy_Mapping, &qpy_int_from_digits, &qpy_int_to_digits};
    PyObject *given[] = {decode_error, incomplete_error, dict_view, list_view, mapping, from_digits, to_digits};
    PyTypeObject *views[] = {(PyTypeObject *)dict_view, (PyTypeObject *)list_view};
    /* qpy_view_new reuses freed objects for either class, so their sizes must agree.
       qpy_view_recycle untracks an object from the collector and clears no __dict__, weak
       references or finalizer, so a class that had these could not use it. */
    for (size_t i = 0; i < 2; ++i) {
        /* Objects of both are Views and nothing more, freed alike. */
        if (views[i]->tp_basicsize != qpy_ViewType.tp_basicsize || views[i]->tp_dictoffset ||
            views[i]->tp_weaklistoffset || views[i]->tp_finalize || !PyType_IS_GC(views[i])) {
            PyErr_SetString(PyExc_TypeError, "the View classes must add nothing to View (__slots__ = ())");
            return NULL;
        }
    }
    /* Runs only after all the checks, so a refused call leaves every slot as it was. The new
       reference is taken before the old one is dropped, which also holds when both are the same
       object. */
    for (size_t i = 0; i < sizeof slots / sizeof *slots; ++i) {
        Py_INCREF(given[i]);
        Py_XSETREF(*slots[i], given[i]);
    }
    /* From now on freed Views of these classes go through the list of kept ones instead of the
       generic dealloc. */
    for (size_t i = 0; i < 2; ++i) views[i]->tp_dealloc = qpy_view_recycle;
    Py_RETURN_NONE;
}

/* The functions that take keywords have four parameters, so they are cast through a plain function
   pointer; the METH flags tell the interpreter how to call them really. */
static PyMethodDef functions[] = {
    {"loads", (PyCFunction)(void (*)(void))loads, METH_FASTCALL | METH_KEYWORDS,
     "loads(data, /, *, strict=False)\n--\n\n"
     "The one value that the bencoded bytes hold: int, bytes, list, or dict with bytes keys\n"
     "in the input's order (the first of repeated keys wins). data is any C-contiguous\n"
     "bytes-like object. Bytes after the value are an error (\"extra data\"). strict: the\n"
     "keys must also be in raw byte order, none repeated. Raises DecodeError, with the\n"
     "offset of the byte that decided, or IncompleteError when the bytes end inside it."},
    {"decode_prefix", (PyCFunction)(void (*)(void))decode_prefix, METH_FASTCALL | METH_KEYWORDS,
     "decode_prefix(data, pos=0, *, strict=False)\n--\n\n"
     "The value that begins at offset pos of data and the offset just after it, as a\n"
     "pair (value, end); bytes after it are not looked at. Errors as loads, offsets\n"
     "counted from the start of data."},
    {"parse", (PyCFunction)(void (*)(void))parse, METH_FASTCALL | METH_KEYWORDS,
     "parse(data, /, *, strict=False)\n--\n\n"
     "Checks data as one value, as loads does, and keeps its bytes, building nothing\n"
     "else: a View of a list or dictionary, read in place; an integer or a string is\n"
     "returned as int or bytes. bytes(view) is a sub-value's exact bencoding, so\n"
     "hashlib.sha1(parse(torrent)[b\"info\"]).digest() is the info hash."},
    {"dumps", (PyCFunction)(void (*)(void))qpy_dumps, METH_FASTCALL | METH_KEYWORDS,
     "dumps(obj, /, *, sort_keys=True)\n--\n\n"
     "The bencoding of obj: int (bool as 1 and 0), bytes, bytearray, memoryview, str (its\n"
     "UTF-8), list, tuple, dict or any Mapping with bytes or str keys, and View and Raw\n"
     "(their bytes as they are). sort_keys: keys in raw byte order, as BEP 3 asks;\n"
     "False keeps each mapping's own order. Anything else is TypeError naming the type\n"
     "and where it stood; two keys equal as bytes are ValueError."},
    {"check_canonical", check_canonical, METH_O,
     "check_canonical(data, /)\n--\n\n"
     "None when data is exactly one value whose dictionaries all have their keys in\n"
     "raw byte order, none repeated; else DecodeError at the first byte at fault."},
    {"is_canonical", is_canonical, METH_O,
     "is_canonical(data, /)\n--\n\nWhether check_canonical(data) would pass."},
    {"_set_classes", set_classes, METH_VARARGS, NULL},
    {NULL, NULL, 0, NULL},
};

static void module_free(void *module) {
    (void)module;
    /* Kept Views gave up their value and owner when they were recycled, so only their memory is
       left to free. */
    qpy_key_cache_clear();
    qpy_view_free_list_clear();
}

/* A size of -1 says that the state lives in C globals, so the module does not support
   subinterpreters. */
static struct PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    .m_name = "quandrel._quandrel",
    .m_doc = "The C part of quandrel, over libquandrel.",
    .m_size = -1,
    .m_methods = functions,
    .m_free = module_free,
};

PyMODINIT_FUNC PyInit__quandrel(void) {
    /* Static types must be made ready before use. The iterator type is private to its file, so it
       has its own call. */
    if (PyType_Ready(&qpy_ViewType) < 0 || PyType_Ready(&qpy_RawType) < 0 || PyType_Ready(&qpy_DecoderType) < 0 ||
        qpy_view_types_ready() < 0)
        return NULL;
    PyObject *m = PyModule_Create(&module_def);
    if (!m) return NULL;
    uint32_t v = qdl_version();
    char version[32];
    /* The major number is above bit 16, with eight bits each for the other two: 0x010203 gives
       "1.2.3". */
    snprintf(version, sizeof version, "%u.%u.%u", (unsigned)(v >> 16), (unsigned)(v >> 8 & 0xff), (unsigned)(v & 0xff));
    /* AddObjectRef takes its own reference, so on failure only the module has to be dropped. */
    if (PyModule_AddStringConstant(m, "__version__", version) < 0 ||
        PyModule_AddObjectRef(m, "View", (PyObject *)&qpy_ViewType) < 0 ||
        PyModule_AddObjectRef(m, "Raw", (PyObject *)&qpy_RawType) < 0 ||
        PyModule_AddObjectRef(m, "Decoder", (PyObject *)&qpy_DecoderType) < 0) {
        Py_DECREF(m);
        return NULL;
    }
    return m;
}
