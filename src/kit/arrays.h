// Reading numpy arrays from native loops. A native loop reads an array's buffer by the shape,
// strides and dtype that the array object itself records; an ndarray subclass may report
// others through its own `shape`, `dtype` or `astype`, so those are never asked.
#pragma once

#include "kit/kit.h"

#include <pybind11/numpy.h>

#include <cstring>
#include <vector>

namespace kit {

// A new one-dimensional array holding a copy of `v`.
template <class T>
py::array_t<T> to_array(const std::vector<T>& v) {
    py::array_t<T> out(static_cast<py::ssize_t>(v.size()));
    if (!v.empty()) std::memcpy(out.mutable_data(), v.data(), v.size() * sizeof(T));
    return out;
}

// X as numpy's own code reads it, converted to `dtype` (null: X's own dtype): a plain ndarray
// (never a subclass), C-contiguous and aligned, so a native loop may read its buffer by its
// own shape. No copy where X already is one.
inline py::array numpy_own(py::handle X, py::object dtype = py::object()) {
    auto& api = py::detail::npy_api::get();
    const int flags = api.NPY_ARRAY_C_CONTIGUOUS_ | api.NPY_ARRAY_ALIGNED_ | api.NPY_ARRAY_ENSUREARRAY_ |
                      api.NPY_ARRAY_FORCECAST_;
    // PyArray_FromAny steals the dtype reference.
    PyObject* r = api.PyArray_FromAny_(X.ptr(), dtype ? dtype.release().ptr() : nullptr, 0, 0, flags, nullptr);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::array>(r);
}

// X itself, unless it is an ndarray subclass: then numpy's own reading of its data (a plain
// ndarray made by numpy's code from the array object's own record), so that a subclass's
// Python-level `shape`, `astype` or indexing is never what a caller's data is read through.
inline py::object trusted(py::handle X) {
    auto& api = py::detail::npy_api::get();
    if (!api.PyArray_Check_(X.ptr()) || Py_TYPE(X.ptr()) == api.PyArray_Type_)
        return py::reinterpret_borrow<py::object>(X);
    return numpy_own(X);
}

// A new object-dtype copy of a numpy array (a plain ndarray, made by numpy's own code, whatever
// the array's class); anything else is asked for `astype(object)` as before.
inline py::object object_copy(py::handle X) {
    auto& api = py::detail::npy_api::get();
    if (!api.PyArray_Check_(X.ptr()))
        return X.attr("astype")(py::module_::import("builtins").attr("object"));
    constexpr int kEnsureCopy = 0x0020;   // NPY_ARRAY_ENSURECOPY (pybind11 does not name it)
    const int flags = kEnsureCopy | api.NPY_ARRAY_ENSUREARRAY_ | api.NPY_ARRAY_FORCECAST_;
    PyObject* r = api.PyArray_FromAny_(X.ptr(), py::dtype("O").release().ptr(), 0, 0, flags, nullptr);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// An object pointer at a byte address. The object field of a packed structured array is not
// aligned for a pointer, so reads and writes of array cells go through memcpy.
inline PyObject* load_object(const void* at) {
    PyObject* v;
    std::memcpy(&v, at, sizeof v);
    return v;
}
inline void store_object(void* at, PyObject* v) { std::memcpy(at, &v, sizeof v); }

}  // namespace kit
