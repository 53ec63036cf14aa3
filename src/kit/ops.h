// The interpreter's everyday operations on objects (bool(x), len(x), str(x), x == "text",
// item in container, a + b + ..., str(a) + str(b) + ..., list(x)), one call each, with the
// interpreter's errors. They run the objects' own methods, as the Python expression would.
// Arithmetic on objects goes through pybind11's operators (a - b, a / b, ~a, a | b).
// Also here: the small readings every module repeats (x[:, j], isinstance, "None -> default",
// x.shape[k], x.ndim, `v is True`, a new reference to an argument, the uid text), the tests
// that tell a builtin scalar (exact str, int, float, bool or None) from any other object, the
// head of an array that debug lines print, the test that a module name is still bound to the
// module's own function, and the test that an object is the function now running.
// And the new containers and integers (list, tuple, int, dict, set) that raise MemoryError when
// memory runs out, where pybind11's own constructors fail otherwise (see "new objects").
#pragma once

#include "kit/kit.h"

#include <cmath>
#include <initializer_list>

namespace kit {

// ---------------------------------------------------------------- new objects
// pybind11's py::list(), py::tuple(n), py::make_tuple(...), py::int_(v), py::dict(), py::set()
// and py::str(text) report an allocation that fails through pybind11_fail: with the
// interpreter's MemoryError pending, an assertion that aborts the process where assertions
// are compiled in, and a RuntimeError where not. These raise that MemoryError
// (py::error_already_set) instead. Code that makes many objects (candidate lists and tuples,
// results) makes them with these.

// []
inline py::list new_list() { return py::reinterpret_steal<py::list>(check(PyList_New(0)).release()); }

// A tuple of n empty slots: each is filled (PyTuple_SET_ITEM) before the tuple is handed on.
inline py::tuple new_tuple(Py_ssize_t n) { return py::reinterpret_steal<py::tuple>(check(PyTuple_New(n)).release()); }

// (items[0], items[1], ...), each item held by a new reference.
inline py::tuple tuple_of(std::initializer_list<py::handle> items) {
    py::tuple out = new_tuple(static_cast<Py_ssize_t>(items.size()));
    Py_ssize_t i = 0;
    for (py::handle item : items) PyTuple_SET_ITEM(out.ptr(), i++, Py_NewRef(item.ptr()));
    return out;
}

// int(v)
inline py::int_ int_of(long long v) {
    return py::reinterpret_steal<py::int_>(check(PyLong_FromLongLong(v)).release());
}
inline py::int_ int_of(unsigned long long v) {
    return py::reinterpret_steal<py::int_>(check(PyLong_FromUnsignedLongLong(v)).release());
}
inline py::int_ int_of(long v) { return int_of(static_cast<long long>(v)); }
inline py::int_ int_of(unsigned long v) { return int_of(static_cast<unsigned long long>(v)); }
inline py::int_ int_of(int v) { return int_of(static_cast<long long>(v)); }

// {} and set()
inline py::dict new_dict() { return py::reinterpret_steal<py::dict>(check(PyDict_New()).release()); }
inline py::set new_set() { return py::reinterpret_steal<py::set>(check(PySet_New(nullptr)).release()); }

// The str of a UTF-8 text.
inline py::str text(const char* utf8) {
    return py::reinterpret_steal<py::str>(check(PyUnicode_FromString(utf8)).release());
}

// bool(v)
inline bool truth(py::handle v) { return check(PyObject_IsTrue(v.ptr())) == 1; }

// len(v)
inline Py_ssize_t length(py::handle v) {
    const Py_ssize_t n = PyObject_Length(v.ptr());
    if (n < 0) throw py::error_already_set();
    return n;
}

// str(v): always the interpreter's str(), so a str subclass comes back as a plain str.
inline py::object text_of(py::handle v) { return check(PyObject_Str(v.ptr())); }

// getattr(obj, name) by a fixed name (kit::Name).
inline py::object attr(py::handle obj, const Name& name) { return check(PyObject_GetAttr(obj.ptr(), name.get())); }

// a <op> b (op: Py_LT, Py_LE, Py_EQ, ...), taken by its truth value.
inline bool compare(py::handle a, py::handle b, int op) {
    return check(PyObject_RichCompareBool(a.ptr(), b.ptr(), op)) == 1;
}

// v == "text", taken by its truth value.
inline bool equals_text(py::handle v, const char* utf8) { return compare(v, text(utf8), Py_EQ); }

// item in container
inline bool contains(py::handle container, py::handle item) {
    return check(PySequence_Contains(container.ptr(), item.ptr())) == 1;
}
inline bool contains(py::handle container, const char* utf8) { return contains(container, text(utf8)); }

// parts[0] + parts[1] + ..., added left to right.
inline py::object concat(std::initializer_list<py::handle> parts) {
    if (parts.size() == 0) raise(PyExc_SystemError, "kit::concat needs at least one part");
    auto it = parts.begin();
    py::object out = py::reinterpret_borrow<py::object>(*it);
    for (++it; it != parts.end(); ++it) out = out + *it;
    return out;
}

// str(parts[0]) + str(parts[1]) + ...: one text (a str part is taken as it is).
inline py::str text_concat(std::initializer_list<py::handle> parts) {
    py::object out = text("");
    for (py::handle p : parts) {
        py::object s = PyUnicode_CheckExact(p.ptr()) ? py::reinterpret_borrow<py::object>(p) : text_of(p);
        out = check(PyUnicode_Concat(out.ptr(), s.ptr()));
    }
    return py::reinterpret_steal<py::str>(out.release());
}

// isinstance(v, type)
inline bool is_instance(py::handle v, py::handle type) {
    return check(PyObject_IsInstance(v.ptr(), type.ptr())) == 1;
}

// `v is True`: the True object itself, not any value whose truth is true.
inline bool is_true_object(py::handle v) { return v.ptr() == Py_True; }

// ---------------------------------------------------------------- builtin scalars
// A native loop reads these objects itself and leaves every other object (subclasses
// included, whose methods may answer otherwise) to the interpreter. bool cannot be subclassed,
// so PyBool_Check is already an exact test.

// type(v) in (float, int, bool)
inline bool is_builtin_number(PyObject* v) { return PyFloat_CheckExact(v) || PyLong_CheckExact(v) || PyBool_Check(v); }

// type(v) in (str, float, int, bool) or v is None: an object a native loop answers for
// without calling the interpreter.
inline bool is_builtin_scalar(PyObject* v) {
    return v == Py_None || PyUnicode_CheckExact(v) || is_builtin_number(v);
}

// v is None or (type(v) is float and v != v): the null of a builtin scalar.
inline bool is_none_or_nan(PyObject* v) {
    return v == Py_None || (PyFloat_CheckExact(v) && std::isnan(PyFloat_AS_DOUBLE(v)));
}

// A borrowed handle as a new reference (what `return self` or `return x` hands back).
inline py::object owned(py::handle h) { return py::reinterpret_borrow<py::object>(h); }

// `value if value is not None else fallback`
inline py::object or_default(py::handle value, py::handle fallback) {
    return owned(value.is_none() ? fallback : value);
}
// The same where the fallback is made or read only when needed (an attribute read, a new list):
// `fallback()` runs only for None.
template <class F>
py::object or_else(py::handle value, F&& fallback) {
    return value.is_none() ? py::object(fallback()) : owned(value);
}

// The slice `:` (every row, slice(None, None, None)).
inline py::object all_rows() { return check(PySlice_New(nullptr, nullptr, nullptr)); }
// The key `[:, j]`: every row, the given column(s) (an index, a list, a slice, None).
inline py::tuple column_key(py::handle j) { return tuple_of({all_rows(), j}); }
inline py::tuple column_key(Py_ssize_t j) { return column_key(int_of(j)); }
// x[:, j]
inline py::object column_of(py::handle x, py::handle j) { return owned(x)[column_key(j)]; }
inline py::object column_of(py::handle x, Py_ssize_t j) { return column_of(x, int_of(j)); }

// x.shape[k], as the object the shape holds.
inline py::object shape_item(py::handle x, Py_ssize_t k) { return x.attr("shape")[int_of(k)]; }
// x.shape[k] as a size (TypeError when it is not an integer).
inline Py_ssize_t extent(py::handle x, Py_ssize_t k) { return py::cast<Py_ssize_t>(shape_item(x, k)); }
// x.ndim as a size, read as the attribute (TypeError when it is not an integer).
inline Py_ssize_t ndim_of(py::handle x) { return py::cast<Py_ssize_t>(x.attr("ndim")); }

// str(uuid.uuid4()), through the defining module's `uuid` as it is bound when the call runs.
inline py::str uuid_text(const Call& c) { return py::str(c.g("uuid").attr("uuid4")()); }
// prefix + str(name) + "_" + str(uuid.uuid4()): the uid a generated step carries.
inline py::object make_uid(const Call& c, const char* prefix, py::handle name) {
    return concat({py::str(prefix), text_of(name), py::str("_"), uuid_text(c)});
}

// x[[0, 1, ..., k - 1]] with k = min(x.shape[0], limit): the first rows of an array, as the
// debug lines show a column.
inline py::object head_rows(py::handle x, Py_ssize_t limit = 50) {
    const Py_ssize_t rows = extent(x, 0);
    py::list head = new_list();
    for (Py_ssize_t i = 0; i < rows && i < limit; ++i) head.append(int_of(i));
    return x[head];
}

// True when `fn` is still the kit function made from `impl`: nobody rebound the module name
// it was read from, so the caller may take the native path instead of calling it.
bool is_own_function(py::handle fn, Impl impl);

// True when `fn` is the very kit function that `c` is a call of (not another one made from
// the same impl), e.g. to find which class along an MRO defined the running method.
bool is_running_function(py::handle fn, const Call& c);

// list(items): always a new list. pybind11's py::list(obj) hands back a list it is given
// as that same object, so code that keeps or changes the result would share the caller's.
inline py::list list_copy(py::handle items) {
    return py::reinterpret_steal<py::list>(check(PySequence_List(items.ptr())).release());
}

}  // namespace kit
