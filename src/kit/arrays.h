// Reading numpy arrays from native loops. A native loop reads an array's buffer by the shape,
// strides and dtype that the array object itself records; an ndarray subclass may report
// others through its own `shape`, `dtype` or `astype`, so those are never asked.
#pragma once

#include "kit/kit.h"

#include <pybind11/numpy.h>

#include <cstring>

namespace kit {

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

// An object pointer at a byte address. The object field of a packed structured array is not
// aligned for a pointer, so reads and writes of array cells go through memcpy.
inline PyObject* load_object(const void* at) {
    PyObject* v;
    std::memcpy(&v, at, sizeof v);
    return v;
}
inline void store_object(void* at, PyObject* v) { std::memcpy(at, &v, sizeof v); }

}  // namespace kit
