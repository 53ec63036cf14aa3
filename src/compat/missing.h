// pandas' missing scalar (pd.NA): the value pandas' nullable columns ("string", Int64,
// Float64, boolean) hand out where no value is known, and the result of comparing anything
// with it. Its truth raises, so every place that takes the truth of an equality on values
// that may come from such a column asks here first. It is recognised by identity with
// pandas' own singleton, looked up at each call, and only once pandas is loaded: nothing else
// can hand it over.
#pragma once

#include "kit/kit.h"
#include "kit/ops.h"

namespace compat {
namespace py = pybind11;

// pd.NA, or a null object while pandas is not loaded (or has no such scalar).
inline py::object pandas_missing() {
    PyObject* pandas = PyDict_GetItemString(PyImport_GetModuleDict(), "pandas");  // borrowed
    if (!pandas) return py::object();
    PyObject* na = PyObject_GetAttrString(pandas, "NA");
    if (!na) PyErr_Clear();
    return py::reinterpret_steal<py::object>(na);
}

inline bool is_pandas_missing(py::handle v) {
    py::object na = pandas_missing();
    return na && v.ptr() == na.ptr();
}

// a == b by its truth, where a missing answer (pd.NA, as any comparison with pd.NA gives)
// counts as false: pd.NA equals nothing but itself, and identity is the caller's to test.
inline bool equal_unless_missing(py::handle a, py::handle b) {
    py::object r = kit::check(PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ));
    if (PyBool_Check(r.ptr())) return r.ptr() == Py_True;
    if (is_pandas_missing(r)) return false;
    return kit::truth(r);
}

}  // namespace compat
