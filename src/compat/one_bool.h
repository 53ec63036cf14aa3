// The truth of a result that must hold exactly one boolean, by the rule pandas' removed
// `Series.bool()` / `DataFrame.bool()` applied: squeeze to one element, accept only a
// boolean (the interpreter's or numpy's), otherwise raise pandas' old ValueError texts.
// Works on numpy boolean scalars and arrays too, so callers need not care which they got.
#pragma once

#include "kit/kit.h"
#include "kit/ops.h"
#include "compat/missing.h"

#include <string>

namespace compat {
namespace py = pybind11;

// `np_bool` is numpy's bool_ type, looked up once by the caller.
inline bool is_boolean_scalar(py::handle v, py::handle np_bool) {
    return PyBool_Check(v.ptr()) || kit::is_instance(v, np_bool);
}

inline bool is_boolean_scalar(py::handle v) {
    if (PyBool_Check(v.ptr())) return true;
    py::object np_bool = py::module_::import("numpy").attr("bool_");
    return is_boolean_scalar(v, np_bool);
}

// An int equal to 0; any other object (a huge int included) is not, and no error is left set.
inline bool is_zero(py::handle n) {
    if (!PyLong_Check(n.ptr())) return false;
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return overflow == 0 && v == 0;
}

// A missing result (pd.NA, as a comparison on an all-missing nullable column gives) counts as
// false, like the float column's NaN comparison that gives False.
inline bool one_element_bool(py::handle value) {
    if (PyBool_Check(value.ptr())) return value.ptr() == Py_True;
    if (is_pandas_missing(value)) return false;
    py::object np_bool = py::module_::import("numpy").attr("bool_");
    if (is_boolean_scalar(value, np_bool)) return kit::truth(value);
    py::object v = kit::owned(value);
    if (py::hasattr(v, "squeeze")) {
        v = v.attr("squeeze")();
        // numpy squeezes a one-element array to a 0-d array, not to its element
        if (py::hasattr(v, "ndim") && py::hasattr(v, "item") && is_zero(v.attr("ndim"))) v = v.attr("item")();
    }
    if (is_boolean_scalar(v, np_bool)) return kit::truth(v);
    if (is_pandas_missing(v)) return false;
    const bool several = py::hasattr(v, "ndim") && !is_zero(v.attr("ndim"));
    const std::string type_name = Py_TYPE(value.ptr())->tp_name;
    const std::string short_name = type_name.substr(type_name.rfind('.') + 1);
    if (several)
        kit::raise(PyExc_ValueError, "The truth value of a " + short_name +
                                         " is ambiguous. Use a.empty, a.bool(), a.item(), a.any() or a.all().");
    kit::raise(PyExc_ValueError, "bool cannot act on a non-boolean single element " + short_name);
}

}  // namespace compat
