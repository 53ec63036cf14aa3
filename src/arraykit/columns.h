// Column access and the column-wide services of kestrom_libs.utils.arraykit (null and
// membership masks, distinct texts) that more than one of the module's files uses.
#pragma once
#include "arraykit/elements.h"
#include "kit/arrays.h"
#include "kernels/numbers.h"

#include <pybind11/numpy.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace arraykit {

// ---------------------------------------------------------------- columns

// A C-ordered object-dtype array holding X's elements as the interpreter sees them (an
// object array as it is, other dtypes converted to objects as np.vectorize would), through
// kit::numpy_own.
struct ObjectColumn {
    py::array array;                  // object dtype, C-contiguous
    PyObject* const* items = nullptr;
    Py_ssize_t size = 0;              // number of elements
    PyObject* operator[](Py_ssize_t i) const { return items[i]; }
};
ObjectColumn object_column(py::handle X, py::handle np);

// True when X is a numpy array of object dtype (subclasses of ndarray included).
bool is_object_array(py::handle X);
// The same, one-dimensional.
bool is_1d_object_array(py::handle X);
// arr.dtype.kind of a numpy array.
char dtype_kind(py::handle arr);

// How a column loop that asks a module function (isint, isfloat) about every element runs.
// `own_function`: the module name is still bound to the module's own function `impl`, so
// the loop may answer with its native test instead of calling it. `native_column`: moreover
// X is a one-dimensional numpy array of kind O, U, S, b, i, u or f (as numpy records it, a
// subclass included), whose elements object_column gives in one pass.
struct ElementTestRoute {
    bool own_function = false;
    bool native_column = false;
};
ElementTestRoute element_test_route(py::handle X, py::handle fn, kit::Impl impl);

// A new bool array of the shape of `like`, as the array object itself records it (an
// ndarray subclass may report another shape through its own `shape`), all False.
py::array_t<bool> new_bool_array(const py::array& like);

// The numbers of an array the kernels read in place, as kit::native_cells or native_view gave
// its cells (a kind and size kernels::reads_numbers takes).
kernels::NumberBuffer number_buffer(const kit::Cells& cells);

// ---------------------------------------------------------------- masks

// pd.isnull(X) for an array: one native pass for object columns of builtin scalars,
// pandas itself otherwise.
py::array null_mask(py::handle X, py::handle pd);

// The membership mask of numpy_isin without its debug lines, for X as numpy_isin receives it
// (numpy_flatten_column is looked up in the caller's module namespace).
py::object isin_mask(kit::Call& c, py::handle X, py::handle values);

// Adds a builtin scalar to a set of numbers as the elements of a numeric column see it: an
// element taken as an int, bool or float never equals a str or None, a fresh float is never a
// NaN member, and between numbers equality is exact, so comparing the numbers themselves
// answers as the interpreter's set would. False when `m` is not a builtin scalar that this
// can stand in for.
bool add_number_member(kernels::NumberSet& set, PyObject* m);

// ---------------------------------------------------------------- distinct texts

// The distinct exact str objects of `texts` (borrowed) in order of first occurrence, with
// their counts and, with `tag`, tags[j] = tag(distinct[j]): the hash pass alone, for callers
// that need no order.
void distinct_texts(const std::vector<PyObject*>& texts, std::vector<PyObject*>& distinct,
                    std::vector<std::int64_t>& counts,
                    const std::function<unsigned char(PyObject*)>& tag = nullptr,
                    std::vector<unsigned char>* tags = nullptr);

// The distinct exact str objects of `texts` (borrowed), ascending, with their counts: one
// hash pass over the texts and a sort of the distinct ones (kernels/unique.h). With `tag`,
// tags[j] = tag(distinct[j]), computed in order of first occurrence (the texts' own memory
// order) rather than in sorted order.
void sorted_distinct_texts(const std::vector<PyObject*>& texts, std::vector<PyObject*>& distinct,
                           std::vector<std::int64_t>& counts,
                           const std::function<unsigned char(PyObject*)>& tag = nullptr,
                           std::vector<unsigned char>* tags = nullptr);

}  // namespace arraykit
