// Array shape, selection, permutation and float32 narrowing.
#include "arraykit/functions.h"
#include "kit/ops.h"

namespace arraykit {

using kit::compare;

namespace {

// The module's `np` is numpy itself as far as `name` goes.
bool numpy_own_function(py::handle np, const char* name) {
    return np.attr(name).is(py::module_::import("numpy").attr(name));
}

// A fresh C-ordered array, no view of another: what `.copy()` of an indexing result gives.
bool fresh_c_array(py::handle y) {
    if (!kit::is_exact_ndarray(y)) return false;
    py::array arr = py::reinterpret_borrow<py::array>(y);
    return (arr.flags() & py::array::c_style) && arr.owndata() && y.attr("base").is_none();
}

// One C-order copy of all of a's elements in one dimension, in the dtype that joining its rows
// gives: numpy's concatenation puts the result in native byte order, where a plain flatten
// would keep the input's.
py::object flat_copy(py::handle np, py::handle a) {
    return np.attr("concatenate")(py::make_tuple(a), py::arg("axis") = py::none());
}

}  // namespace

namespace numpy_remove_second_dim {
constexpr char sig[] = "(X, /)";
enum Slot { X };
py::object impl(kit::Call& c) {
    py::handle x = c[X];
    if (compare(x.attr("ndim"), py::int_(1), Py_GT) &&
        compare(kit::shape_item(x, 1), py::int_(1), Py_EQ))
        return x.attr("reshape")(-1);
    return kit::owned(x);
}
}  // namespace numpy_remove_second_dim

namespace numpy_flatten_column {
constexpr char sig[] = "(X, remove_second_dim=True)";
enum Slot { X, REMOVE_SECOND_DIM };
py::object impl(kit::Call& c) {
    py::handle x = c[X];
    py::object np = c.g("np");
    py::object ndarray = np.attr("ndarray");
    // No rows: nothing to read first. A one-column array still collapses (to an empty
    // vector), anything else comes back as it is.
    if (kit::is_instance(x, ndarray)) {
        py::tuple shape = x.attr("shape");
        if (shape.size() >= 1 && compare(shape[0], py::int_(0), Py_EQ)) {
            if (shape.size() > 1 && compare(shape[1], py::int_(1), Py_EQ))
                return flat_copy(np, np.attr("ravel")(x));
            return kit::owned(x);
        }
    } else if (PyList_Check(x.ptr()) && PyList_GET_SIZE(x.ptr()) == 0) {
        return kit::owned(x);
    }
    // A plain array of rows of one element each: joining the rows one by one gives its
    // elements in C order, which one flattening copy gives as well.
    if (kit::is_exact_ndarray(x) && numpy_own_function(np, "concatenate")) {
        py::array a = py::reinterpret_borrow<py::array>(x);
        if (a.ndim() >= 2 && a.shape(0) > 0 && a.shape(1) == 1 &&
            (!kit::truth(c[REMOVE_SECOND_DIM]) ||
             kit::is_own_function(c.g("numpy_remove_second_dim"), numpy_remove_second_dim::impl)))
            return flat_copy(np, x);
    }
    py::object first = x[py::int_(0)];
    if (kit::is_instance(first, ndarray) &&
        compare(kit::shape_item(first, 0), py::int_(1), Py_EQ)) {
        py::object joined = np.attr("concatenate")(x).attr("ravel")();
        if (kit::truth(c[REMOVE_SECOND_DIM])) return c.g("numpy_remove_second_dim")(joined);
        return joined;
    }
    return kit::owned(x);
}
}  // namespace numpy_flatten_column

namespace numpy_select_columns {
constexpr char sig[] = "(X, columns_indices_list)";
enum Slot { X, COLUMNS_INDICES_LIST };
py::object impl(kit::Call& c) {
    py::handle x = c[X];
    py::handle indices = c[COLUMNS_INDICES_LIST];
    py::object unchanged = py::make_tuple(x, false);
    if (indices.is_none() || !PyList_Check(indices.ptr()) || PyList_GET_SIZE(indices.ptr()) == 0)
        return unchanged;
    const bool is_list = PyList_Check(x.ptr());
    py::object dim = is_list ? py::object(py::int_(py::len(x))) : py::object(x.attr("ndim"));
    if (compare(dim, py::int_(1), Py_EQ)) {
        c.g("logger").attr("warning")(
            "numpy_select_columns(): Input array has only one column. No column selection will occur.");
        return unchanged;
    }
    py::object ncols = is_list ? dim : kit::shape_item(x, 1);
    py::list index_list = py::reinterpret_borrow<py::list>(indices);
    for (size_t i = 0; i < index_list.size(); ++i) {
        py::object index = index_list[i];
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
        py::object arr = c.g("np").attr("array")(x);
        Y = kit::list_copy(arr[indices]);
    } else {
        Y = x[kit::column_key(indices)];
    }
    return py::make_tuple(Y, true);
}
}  // namespace numpy_select_columns

namespace numpy_permute_array {
constexpr char sig[] = "(X, permutation_indices=None, axis=None)";
enum Slot { X, PERMUTATION_INDICES, AXIS };
py::object impl(kit::Call& c) {
    py::handle x = c[X];
    py::object indices = kit::or_else(c[PERMUTATION_INDICES], [] { return py::list(); });
    py::object axis = kit::or_else(c[AXIS], [] { return py::int_(0); });
    if (!kit::truth(indices)) return x.attr("copy")();
    py::object np = c.g("np");
    py::object order = np.attr("argsort")(indices);
    // One copy where numpy's indexing already hands back a fresh C-ordered array (rows of
    // any plain array; columns of a C-ordered one through take, which gathers them in row
    // order), the indexing result copied otherwise.
    const bool plain = kit::is_exact_ndarray(x) && py::reinterpret_borrow<py::array>(x).ndim() >= 2;
    if (compare(axis, py::int_(0), Py_EQ)) {
        if (plain && (py::reinterpret_borrow<py::array>(x).flags() & py::array::c_style) &&
            numpy_own_function(np, "take")) {
            py::object y = np.attr("take")(x, order, py::arg("axis") = 1);
            return fresh_c_array(y) ? y : y.attr("copy")();
        }
        return x[kit::column_key(order)].attr("copy")();
    }
    if (compare(axis, py::int_(1), Py_EQ)) {
        py::object y = x[py::make_tuple(order, kit::all_rows())];
        return plain && fresh_c_array(y) ? y : y.attr("copy")();
    }
    return x.attr("copy")();
}
}  // namespace numpy_permute_array

namespace convert_float32 {
constexpr char sig[] = "(X, force_flag=False)";
enum Slot { X, FORCE_FLAG };
py::object impl(kit::Call& c) {
    py::handle x = c[X];
    if (compare(x.attr("dtype"), py::str("float64"), Py_EQ) || kit::truth(c[FORCE_FLAG]))
        return x.attr("astype")("float32");
    return kit::owned(x);
}
}  // namespace convert_float32

}  // namespace arraykit
