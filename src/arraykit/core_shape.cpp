// Array shape, selection, permutation and float32 narrowing.
#include "arraykit/core.h"
#include "kit/ops.h"

namespace arraykit {

namespace {

bool truthy(py::handle o) { return kit::check(PyObject_IsTrue(o.ptr())) == 1; }

bool compare(py::handle a, py::handle b, int op) {
    return kit::check(PyObject_RichCompareBool(a.ptr(), b.ptr(), op)) == 1;
}

// slice(None, None, None), the `:` of a tuple index, selects every row or every column.
py::object all_rows() { return kit::check(PySlice_New(nullptr, nullptr, nullptr)); }

}  // namespace

// Flattens any array with more than one dimension whose second extent is 1. Examples: shape (5, 1)
// becomes (5,), and (5, 1, 3) becomes 15 elements. Shape (5, 2) and any one-dimensional input come
// back as the same object.
py::object numpy_remove_second_dim(kit::Call& c) {
    py::handle X = c[0];
    if (compare(X.attr("ndim"), py::int_(1), Py_GT) &&
        compare(X.attr("shape")[py::int_(1)], py::int_(1), Py_EQ))
        return X.attr("reshape")(-1);
    return py::reinterpret_borrow<py::object>(X);
}

py::object numpy_flatten_column(kit::Call& c) {
    py::handle X = c[0];
    py::object np = c.g("np");
    py::object ndarray = np.attr("ndarray");
    // No rows: nothing to read first. A one-column array still collapses (to an empty
    // vector), anything else comes back as it is.
    if (kit::check(PyObject_IsInstance(X.ptr(), ndarray.ptr())) == 1) {
        py::tuple shape = X.attr("shape");
        // Example: shape (0, 1) gives an empty copy of shape (0,), while shape (0, 3) is returned
        // as it is.
        if (shape.size() >= 1 && compare(shape[0], py::int_(0), Py_EQ)) {
            if (shape.size() > 1 && compare(shape[1], py::int_(1), Py_EQ))
                return np.attr("ravel")(X).attr("copy")();
            return py::reinterpret_borrow<py::object>(X);
        }
    } else if (PyList_Check(X.ptr()) && PyList_GET_SIZE(X.ptr()) == 0) {
        return py::reinterpret_borrow<py::object>(X);
    }
    // From here X must have a first element. A column of one-element arrays is joined and
    // flattened, and c[1] sends the result through the module's numpy_remove_second_dim, which is
    // looked up at call time.
    py::object first = X[py::int_(0)];
    if (kit::check(PyObject_IsInstance(first.ptr(), ndarray.ptr())) == 1 &&
        compare(first.attr("shape")[py::int_(0)], py::int_(1), Py_EQ)) {
        py::object joined = np.attr("concatenate")(X).attr("ravel")();
        if (truthy(c[1])) return c.g("numpy_remove_second_dim")(joined);
        return joined;
    }
    return py::reinterpret_borrow<py::object>(X);
}

// Returns (Y, True) only when columns were selected. It returns (X, False) for None, for a
// non-list or an empty index list, for one-column input, and when any index is outside [0, ncols).
py::object numpy_select_columns(kit::Call& c) {
    py::handle X = c[0];
    py::handle indices = c[1];
    py::object unchanged = py::make_tuple(X, false);
    if (indices.is_none() || !PyList_Check(indices.ptr()) || PyList_GET_SIZE(indices.ptr()) == 0)
        return unchanged;
    const bool is_list = PyList_Check(X.ptr());
    // For a list input, the list's own length serves both as the dimension test and as the column
    // count.
    py::object dim = is_list ? py::object(py::int_(py::len(X))) : py::object(X.attr("ndim"));
    if (compare(dim, py::int_(1), Py_EQ)) {
        c.g("logger").attr("warning")(
            "numpy_select_columns(): Input array has only one column. No column selection will occur.");
        return unchanged;
    }
    py::object ncols = is_list ? dim : py::object(X.attr("shape")[py::int_(1)]);
    py::list index_list = py::reinterpret_borrow<py::list>(indices);
    for (size_t i = 0; i < index_list.size(); ++i) {
        py::object index = index_list[i];
        // Example: with ncols 4, an index of -1 or 4 stops the selection, and the warning reports
        // the index's position i and its value.
        if (compare(index, py::int_(0), Py_LT) || !compare(index, ncols, Py_LT)) {
            py::object logger = c.g("logger");
            logger.attr("warning")(py::str("numpy_select_columns(): train_sample_columns_index_list ") +
                                   py::str(py::int_(i)) + py::str("th index is ") + py::str(index) +
                                   py::str(": this is out of dataset column range [0,") +
                                   py::str(ncols) + py::str("-1]"));
            logger.attr("warning")("No column selection will occur.");
            return unchanged;
        }
    }
    py::object Y;
    if (is_list) {
        py::object arr = c.g("np").attr("array")(X);
        // The list becomes an array so that fancy indexing selects its items, and the result is
        // copied back into a list.
        Y = kit::list_copy(arr[indices]);
    } else {
        Y = X[py::make_tuple(all_rows(), indices)];
    }
    return py::make_tuple(Y, true);
}

// np.argsort inverts the permutation in indices, so element k moves to position indices[k].
// Example: indices [2, 0, 1] gives order [1, 2, 0]. Axis 0 reorders columns and axis 1 reorders
// rows.
py::object numpy_permute_array(kit::Call& c) {
    py::handle X = c[0];
    py::object indices = c[1].is_none() ? py::object(py::list()) : py::reinterpret_borrow<py::object>(c[1]);
    py::object axis = c[2].is_none() ? py::object(py::int_(0)) : py::reinterpret_borrow<py::object>(c[2]);
    // None or an empty index list returns a plain copy, and so does any axis other than 0 or 1.
    if (!truthy(indices)) return X.attr("copy")();
    py::object order = c.g("np").attr("argsort")(indices);
    if (compare(axis, py::int_(0), Py_EQ))
        return X[py::make_tuple(all_rows(), order)].attr("copy")();
    if (compare(axis, py::int_(1), Py_EQ))
        return X[py::make_tuple(order, all_rows())].attr("copy")();
    return X.attr("copy")();
}

py::object convert_float32(kit::Call& c) {
    py::handle X = c[0];
    // Casts when the dtype equals float64 or when c[1] is truthy. astype gives a new array; every
    // other dtype is returned as the same object.
    if (compare(X.attr("dtype"), py::str("float64"), Py_EQ) || truthy(c[1]))
        return X.attr("astype")("float32");
    return py::reinterpret_borrow<py::object>(X);
}

}  // namespace arraykit
