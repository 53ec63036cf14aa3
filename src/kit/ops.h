// The interpreter's everyday operations on objects (bool(x), len(x), str(x), x == "text",
// item in container, a + b + ..., str(a) + str(b) + ..., list(x)), one call each, with the
// interpreter's errors. They run the objects' own methods, as the Python expression would.
// Arithmetic on objects goes through pybind11's operators (a - b, a / b, ~a, a | b).
// Also here: the head of an array that debug lines print, and the test that a module name
// is still bound to the module's own function.
#pragma once

#include "kit/kit.h"

#include <initializer_list>

namespace kit {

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

// a <op> b (op: Py_LT, Py_LE, Py_EQ, ...), taken by its truth value.
inline bool compare(py::handle a, py::handle b, int op) {
    return check(PyObject_RichCompareBool(a.ptr(), b.ptr(), op)) == 1;
}

// v == "text", taken by its truth value.
inline bool equals_text(py::handle v, const char* text) { return compare(v, py::str(text), Py_EQ); }

// item in container
inline bool contains(py::handle container, py::handle item) {
    return check(PySequence_Contains(container.ptr(), item.ptr())) == 1;
}
inline bool contains(py::handle container, const char* text) { return contains(container, py::str(text)); }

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
    py::object out = py::str("");
    for (py::handle p : parts) {
        py::object s = PyUnicode_CheckExact(p.ptr()) ? py::reinterpret_borrow<py::object>(p) : text_of(p);
        out = check(PyUnicode_Concat(out.ptr(), s.ptr()));
    }
    return py::reinterpret_steal<py::str>(out.release());
}

// x[[0, 1, ..., k - 1]] with k = min(x.shape[0], limit): the first rows of an array, as the
// debug lines show a column.
inline py::object head_rows(py::handle x, Py_ssize_t limit = 50) {
    const Py_ssize_t rows = py::cast<Py_ssize_t>(x.attr("shape")[py::int_(0)]);
    py::list head;
    for (Py_ssize_t i = 0; i < rows && i < limit; ++i) head.append(py::int_(i));
    return x[head];
}

// True when `fn` is still the kit function made from `impl`: nobody rebound the module name
// it was read from, so the caller may take the native path instead of calling it.
bool is_own_function(py::handle fn, Impl impl);

// list(items): always a new list. pybind11's py::list(obj) hands back a list it is given
// as that same object, so code that keeps or changes the result would share the caller's.
inline py::list list_copy(py::handle items) {
    return py::reinterpret_steal<py::list>(check(PySequence_List(items.ptr())).release());
}

}  // namespace kit
