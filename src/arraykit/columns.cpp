// Column access and the null mask.
#include "arraykit/columns.h"
#include "kit/ops.h"

#include <cmath>
#include <cstring>

namespace arraykit {

// ---------------------------------------------------------------- columns

bool is_object_array(py::handle X) {
    // Anything that is not a numpy array, a list included, is never an object array.
    if (!kit::is_ndarray(X)) return false;
    return py::reinterpret_borrow<py::array>(X).dtype().kind() == 'O';
}

bool is_1d_object_array(py::handle X) {
    return is_object_array(X) && py::reinterpret_borrow<py::array>(X).ndim() == 1;
}

char dtype_kind(py::handle arr) {
    return py::reinterpret_borrow<py::array>(arr).dtype().kind();
}

ObjectColumn object_column(py::handle X, py::handle np) {
    py::object arr = kit::owned(X);
    if (!kit::is_ndarray(arr)) {
        // np may be None, and numpy itself is then imported.
        py::object numpy = kit::or_else(np, [] { return py::module_::import("numpy"); });
        // Elements keep their own types (np.vectorize converts with dtype=object too):
        // [1, "a"] must not become the texts "1" and "a".
        arr = numpy.attr("asanyarray")(arr, py::arg("dtype") = py::module_::import("builtins").attr("object"));
    }
    ObjectColumn col;
    col.array = kit::numpy_own(arr, py::dtype("O"));
    // items points into col.array's buffer, so it stays valid only while the returned column keeps
    // that array.
    col.items = static_cast<PyObject* const*>(col.array.data());
    col.size = col.array.size();
    return col;
}

kernels::NumberBuffer number_buffer(const kit::Cells& cells) {
    kernels::NumberBuffer buf;
    buf.kind = cells.kind;
    buf.itemsize = static_cast<std::size_t>(cells.itemsize);
    buf.size = cells.length;
    buf.stride = cells.stride;
    buf.base = cells.data;
    return buf;
}

ElementTestRoute element_test_route(py::handle X, py::handle fn, kit::Impl impl) {
    ElementTestRoute route;
    // native_column is only ever set when own_function holds, so it implies it.
    route.own_function = kit::is_own_function(fn, impl);
    if (route.own_function && kit::is_ndarray(X)) {
        py::array a = py::reinterpret_borrow<py::array>(X);
        route.native_column = a.ndim() == 1 && std::strchr("OUSbiuf", a.dtype().kind()) != nullptr;
    }
    return route;
}

py::array_t<bool> new_bool_array(const py::array& like) {
    // The shape is read from the array's own dimension record, not from a Python-level shape
    // attribute.
    const std::vector<Py_ssize_t> dims(like.shape(), like.shape() + like.ndim());
    py::array_t<bool> out(dims);
    // Zero bytes are False; an empty array has nothing to clear.
    if (out.size() > 0) std::memset(out.mutable_data(), 0, static_cast<std::size_t>(out.size()));
    return out;
}

py::array null_mask(py::handle X, py::handle pd) {
    if (is_object_array(X)) {
        ObjectColumn col = object_column(X, py::none());
        py::array_t<bool> out = new_bool_array(col.array);
        bool* w = out.mutable_data();
        bool exotic = false;
        // The scan stops at the first element that is not None, a float, an exact str or int, or a
        // bool; e.g. [None, 1.5, nan, "a"] gives [True, False, True, False] here.
        for (Py_ssize_t i = 0; i < col.size && !exotic; ++i) {
            PyObject* v = col[i];
            if (v == Py_None) {
                w[i] = true;
            } else if (PyFloat_Check(v)) {
                // Only NaN floats are null; infinities are not.
                w[i] = std::isnan(PyFloat_AS_DOUBLE(v));
            } else if (!(PyUnicode_CheckExact(v) || PyLong_CheckExact(v) || PyBool_Check(v))) {
                exotic = true;
            }
        }
        // An exotic element drops the partial mask so that pandas judges the whole array;
        // non-object arrays go to pandas as well.
        if (!exotic) return out;
    }
    // pandas reads an array by its Python-level shape: a subclass goes as numpy's own view
    return pd.attr("isnull")(kit::trusted(X));
}

}  // namespace arraykit
